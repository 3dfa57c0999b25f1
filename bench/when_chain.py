"""Time when/then chains of growing length: each step should cost the same.

    PYTHONPATH=build/release/python python bench/when_chain.py [--rounds R]

For n rules (10^3 to 10^5) it reports the median of R rounds of building
`when(c).then(0).when(c).then(1)...otherwise(-1)`, the time per rule, and the
resident memory after the largest chain. Linear building shows as a flat
time per rule. Run it under CPython and PyPy.
"""
import argparse
import platform
import statistics
import time

import _vorla_rs as v


def build(n):
    c = v.col("a")
    chain = v.when_condition(c).then(0)
    for i in range(1, n):
        chain = chain.when(c).then(i)
    return chain.otherwise(-1)


def rss_mb():
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"{platform.python_implementation()} {platform.python_version()}")
    print(f"{'rules':>8} {'median ms':>10} {'us/rule':>8}")
    for n in (1_000, 5_000, 10_000, 100_000):
        times = []
        for _ in range(args.rounds):
            start = time.perf_counter()
            build(n)
            times.append(time.perf_counter() - start)
        median = statistics.median(times)
        print(f"{n:>8} {median * 1e3:>10.2f} {median / n * 1e6:>8.3f}")
    print(f"resident memory after the runs: {rss_mb():.0f} MB")


if __name__ == "__main__":
    main()
