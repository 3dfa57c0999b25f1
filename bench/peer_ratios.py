"""The ratios ours / peer of json_peers_bench's median times, from its JSON output.

    build/release/bench/json_peers_bench --benchmark_out=build/peers.json \\
        --benchmark_out_format=json
    python3 bench/peer_ratios.py build/peers.json

Cases are named OPERATION/MODE/CONTESTANT/INPUT; each contestant is compared
with "ours" of the same operation, mode and input (below 1: ours quicker).
Beside each median stands the spread of the repetitions (minimum to
maximum), and beside each ratio the ratio's range where the two spreads
meet their ends (ours quickest against the peer slowest, and the reverse):
a range that holds 1 means the run does not tell the two apart. The run's
conditions (its context) are printed first.
"""
import argparse
import json
import statistics
import sys

STATISTICS = ("median", "min", "max")


def figures(benchmarks):
    """(operation, mode, input) -> contestant -> {median, min, max}, from the
    aggregates where the run reported them, else from the repetitions."""
    aggregates, repetitions = {}, {}
    for b in benchmarks:
        operation, mode, contestant, source = b["run_name"].split("/")
        key = (operation, mode, source)
        if b.get("run_type") == "aggregate":
            if b["aggregate_name"] in STATISTICS:
                by = aggregates.setdefault(key, {}).setdefault(contestant, {})
                by[b["aggregate_name"]] = b["real_time"]
        else:
            repetitions.setdefault(key, {}).setdefault(contestant, []).append(b["real_time"])
    out = {}
    for key, by in repetitions.items():
        for contestant, values in by.items():
            out.setdefault(key, {})[contestant] = {
                "median": statistics.median(values), "min": min(values), "max": max(values)}
    for key, by in aggregates.items():
        for contestant, stats in by.items():
            if all(name in stats for name in STATISTICS):
                out.setdefault(key, {})[contestant] = stats
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="\n".join(__doc__.splitlines()[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path", help="json_peers_bench's --benchmark_out file (JSON format)")
    args = parser.parse_args(argv)
    with open(args.path) as f:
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

    unit = run["benchmarks"][0]["time_unit"] if run["benchmarks"] else "ms"
    for (operation, mode, source), by in sorted(figures(run["benchmarks"]).items()):
        print(f"\n{operation} {mode} {source}      median, spread (min-max)")
        ours = by.get("ours")
        for contestant, s in sorted(by.items(), key=lambda item: item[1]["median"]):
            line = (f"  {contestant:14} {s['median']:9.2f} {unit} "
                    f"({s['min']:.2f}-{s['max']:.2f})")
            if ours and contestant != "ours":
                line += (f"   ours / this {ours['median'] / s['median']:5.2f} "
                         f"({ours['min'] / s['max']:.2f}-{ours['max'] / s['min']:.2f})")
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
