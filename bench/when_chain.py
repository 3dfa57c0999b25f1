"""Time when/then chains of growing length and measure their memory.

    PYTHONPATH=build/release/python python bench/when_chain.py [--rounds R]

For n rules (10^3 to 10^5) it reports the median of R rounds of building
`when(c).then(0).when(c).then(1)...otherwise(-1)` and the time per rule:
linear building shows as a flat time per rule. Then, each in a fresh process
of the same interpreter, the peak resident memory of one 5000-rule chain
(and of the process before it, the interpreter and module alone), and the
resident memory while 5000-rule chains are built again and again: it must
level off, not grow with the count. Run it under CPython and PyPy.
"""
import argparse
import json
import os
import subprocess
import sys

from timing import conditions, median_seconds

import _vorla_rs as v

RULES = 5_000


def build(n):
    c = v.col("a")
    chain = v.when_condition(c).then(0)
    for i in range(1, n):
        chain = chain.when(c).then(i)
    return chain.otherwise(-1)


def memory_mb(field):
    """VmRSS (now) or VmHWM (peak) of this process, in MB."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def child(mode, repeats):
    """Runs in a fresh process; prints its figures as JSON."""
    if mode == "single":
        before = memory_mb("VmHWM")
        chain = build(RULES)
        print(json.dumps({"before": before, "peak": memory_mb("VmHWM")}))
        del chain
    else:
        marks = {}
        for i in range(1, repeats + 1):
            build(RULES)
            if i in (10, repeats // 4, repeats // 2, repeats):
                marks[i] = memory_mb("VmRSS")
        print(json.dumps(marks))


def in_fresh_process(*args):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), *args],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=400,
                        help="chains built in the repeated-memory run")
    parser.add_argument("--child", choices=("single", "repeated"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.repeats)
        return
    print(conditions())
    print(f"{'rules':>8} {'median ms':>10} {'us/rule':>8}")
    for n in (1_000, 5_000, 10_000, 100_000):
        median = median_seconds(lambda: build(n), args.rounds)
        print(f"{n:>8} {median * 1e3:>10.2f} {median / n * 1e6:>8.3f}")

    singles = [in_fresh_process("--child", "single") for _ in range(args.rounds)]
    before = sorted(s["before"] for s in singles)[len(singles) // 2]
    peak = sorted(s["peak"] for s in singles)[len(singles) // 2]
    print(f"one {RULES}-rule chain, fresh process, median of {args.rounds}: "
          f"peak resident {peak:.1f} MB ({before:.1f} MB before it, +{peak - before:.1f} MB)")
    marks = in_fresh_process("--child", "repeated", "--repeats", str(args.repeats))
    print(f"{RULES}-rule chains built repeatedly, resident MB after: " +
          ", ".join(f"{k} chains {m:.1f}" for k, m in marks.items()))


if __name__ == "__main__":
    main()
