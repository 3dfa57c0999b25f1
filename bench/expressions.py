"""Time building expressions from Python, against a peer library when present.

    PYTHONPATH=build/release/python python bench/expressions.py [--reps N] [--rounds R]

Each case builds one expression N times (default 100,000) and reports the best
of R rounds as microseconds per build. When `polars` can be imported (install
it only in a separate benchmark environment, never in requirements-dev.txt),
the same expressions are built with its Python API and the ratio ours/theirs
is shown. Nothing is evaluated by either library: both only build trees.

Then our cases again, each in fresh processes that have started no thread:
the median time per build before and after the process has started a Python
thread (one joined, one left waiting), and the ratio after/before. Building
should be no slower once a thread exists.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

import _vorla_rs as v

from timing import conditions

pl = None  # the optional peer, imported in main(): a child process must start no thread


def ours_arith():
    col, lit_int = v.col, v.lit_int
    return lambda: col("a") + col("b") * lit_int(2)


def theirs_arith():
    col = pl.col
    return lambda: col("a") + col("b") * 2


def ours_when_chain():
    col, lit_int, when = v.col, v.lit_int, v.when_condition

    def build():
        a = col("a")
        chain = when(a > lit_int(0)).then(0)
        for i in range(1, 10):
            chain = chain.when(a > lit_int(i)).then(i)
        return chain.otherwise(-1)

    return build


def theirs_when_chain():
    col, when = pl.col, pl.when

    def build():
        a = col("a")
        chain = when(a > 0).then(0)
        for i in range(1, 10):
            chain = chain.when(a > i).then(i)
        return chain.otherwise(-1)

    return build


def ours_over():
    col = v.col
    return lambda: col("v").sum().over(partition_by=[col("g")], order_by=[col("t")])


def theirs_over():
    col = pl.col
    return lambda: col("v").sum().over(partition_by=col("g"), order_by=col("t"))


def ours_rank():
    col = v.col
    return lambda: col("v").rank(method="dense", descending=True)


def theirs_rank():
    col = pl.col
    return lambda: col("v").rank(method="dense", descending=True)


def ours_sum_chain():
    col, lit_int = v.col, v.lit_int

    def build():
        e = col("a")
        for i in range(100):
            e = e + lit_int(i)
        return e

    return build


def ours_otherwise_1000():
    c = v.col("a")
    chain = v.when_condition(c).then(0)
    for i in range(1, 1000):
        chain = chain.when(c).then(i)
    return lambda: chain.otherwise(-1)


CASES = [
    ('col("a") + col("b") * lit_int(2)', ours_arith, theirs_arith),
    ("when/then chain of 10 rules", ours_when_chain, theirs_when_chain),
    ('col("v").sum().over(partition_by, order_by)', ours_over, theirs_over),
    ('col("v").rank("dense", descending=True)', ours_rank, theirs_rank),
]
# Ours only, for the thread comparison: a sum of 100 terms, and otherwise()
# on a ready chain (it shares the 2000 nodes of the rules).
THREAD_CASES = [(name, ours) for name, ours, _ in CASES] + [
    ('col("a") + lit_int(0) + ... (100 terms)', ours_sum_chain),
    ("otherwise() on a 1000-rule chain", ours_otherwise_1000)]


def best_us_per_op(build, reps, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(reps):
            build()
        best = min(best, time.perf_counter() - start)
    return best / reps * 1e6


def median_us_per_op(build, reps, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(reps):
            build()
        times.append(time.perf_counter() - start)
    return statistics.median(times) / reps * 1e6


def thread_child(reps, rounds):
    """In a fresh process: each case's median before and after a thread starts."""
    builds = [ours() for _, ours in THREAD_CASES]
    for build in builds:  # warm-up (PyPy's JIT), still without a thread
        median_us_per_op(build, reps, 5)
    before = [median_us_per_op(build, reps, rounds) for build in builds]
    joined = threading.Thread(target=lambda: None)
    joined.start()
    joined.join()
    stop = threading.Event()
    waiting = threading.Thread(target=stop.wait)
    waiting.start()
    after = [median_us_per_op(build, reps, rounds) for build in builds]
    stop.set()
    waiting.join()
    print(json.dumps({"before": before, "after": after}))


def thread_comparison(reps, rounds, processes):
    runs = []
    for _ in range(processes):
        out = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--thread-child", "--reps", str(reps),
             "--rounds", str(rounds)], check=True, capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    print(f"\nbefore/after a thread started: {processes} fresh processes, "
          f"median of {rounds} rounds of {reps} builds each")
    print(f"{'case':48} {'before us':>9} {'after us':>9} {'ratio':>7}")
    for i, (name, _) in enumerate(THREAD_CASES):
        before = statistics.median(r["before"][i] for r in runs)
        after = statistics.median(r["after"][i] for r in runs)
        ratio = statistics.median(r["after"][i] / r["before"][i] for r in runs)
        print(f"{name:48} {before:9.3f} {after:9.3f} {ratio:7.3f}")


def main():
    global pl
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--thread-reps", type=int, default=5_000)
    parser.add_argument("--thread-processes", type=int, default=5)
    parser.add_argument("--thread-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.thread_child:
        thread_child(args.reps, args.rounds)
        return 0
    try:
        import polars
        pl = polars
    except ImportError:  # the peer is optional
        pass

    peer = f"polars {pl.__version__}" if pl else "no peer installed"
    print(f"{conditions()}: {args.reps} builds per round, best of {args.rounds}; peer: {peer}")
    print(f"{'case':48} {'ours us':>9} {'theirs us':>10} {'ratio':>7}")
    for name, ours, theirs in CASES:
        ours_us = best_us_per_op(ours(), args.reps, args.rounds)
        if pl is None:
            print(f"{name:48} {ours_us:9.3f} {'-':>10} {'-':>7}")
            continue
        theirs_us = best_us_per_op(theirs(), args.reps, args.rounds)
        print(f"{name:48} {ours_us:9.3f} {theirs_us:10.3f} {ours_us / theirs_us:7.3f}")
    thread_comparison(args.thread_reps, args.rounds, args.thread_processes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
