"""The ratios ours / peer of json_peers_bench's median times, from its JSON output.

    build/release/bench/json_peers_bench --benchmark_repetitions=5 \\
        --benchmark_out=peers.json --benchmark_out_format=json
    python3 bench/peer_ratios.py peers.json

Cases are named OPERATION/MODE/CONTESTANT/INPUT; each contestant is compared
with "ours" of the same operation, mode and input (below 1: ours quicker).
The run's conditions (its context) are printed first.
"""
import json
import statistics
import sys


def main(path):
    with open(path) as f:
        run = json.load(f)
    context = run["context"]
    for key in ("date", "host_name", "num_cpus", "mhz_per_cpu", "load_avg", "library_build_type"):
        if key in context:
            print(f"{key}: {context[key]}")
    known = {"date", "host_name", "executable", "num_cpus", "mhz_per_cpu", "cpu_scaling_enabled",
             "caches", "load_avg", "library_build_type", "json_schema_version"}
    for key, value in context.items():
        if key not in known:
            print(f"{key}: {value}")

    times = {}  # (operation, mode, input) -> contestant -> [real times]
    medians = {}
    for b in run["benchmarks"]:
        operation, mode, contestant, source = b["run_name"].split("/")
        key = (operation, mode, source)
        if b.get("run_type") == "aggregate":
            if b["aggregate_name"] == "median":
                medians.setdefault(key, {})[contestant] = b["real_time"]
        else:
            times.setdefault(key, {}).setdefault(contestant, []).append(b["real_time"])
    for key, by in times.items():  # without aggregates: the median of the repetitions
        for contestant, values in by.items():
            medians.setdefault(key, {}).setdefault(contestant, statistics.median(values))

    unit = run["benchmarks"][0]["time_unit"] if run["benchmarks"] else "ms"
    for (operation, mode, source), by in sorted(medians.items()):
        print(f"\n{operation} {mode} {source}")
        ours = by.get("ours")
        for contestant, value in sorted(by.items(), key=lambda item: item[1]):
            ratio = f"   ours / this {ours / value:5.2f}" if ours and contestant != "ours" else ""
            print(f"  {contestant:14} {value:9.2f} {unit}{ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
