"""Time building expressions from Python, against a peer library when present.

    PYTHONPATH=build/release/python python bench/expressions.py [--reps N] [--rounds R]

Each case builds one expression N times (default 100,000) and reports the best
of R rounds as microseconds per build. When `polars` can be imported (install
it only in a separate benchmark environment, never in requirements-dev.txt),
the same expressions are built with its Python API and the ratio ours/theirs
is shown. Nothing is evaluated by either library: both only build trees.
"""
import argparse
import platform
import sys
import time

import _vorla_rs as v

try:
    import polars as pl
except ImportError:  # the peer is optional
    pl = None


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


CASES = [
    ('col("a") + col("b") * lit_int(2)', ours_arith, theirs_arith),
    ("when/then chain of 10 rules", ours_when_chain, theirs_when_chain),
    ('col("v").sum().over(partition_by, order_by)', ours_over, theirs_over),
    ('col("v").rank("dense", descending=True)', ours_rank, theirs_rank),
]


def best_us_per_op(build, reps, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(reps):
            build()
        best = min(best, time.perf_counter() - start)
    return best / reps * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    peer = f"polars {pl.__version__}" if pl else "no peer installed"
    print(f"{platform.python_implementation()} {platform.python_version()}, "
          f"{args.reps} builds per round, best of {args.rounds}; peer: {peer}")
    print(f"{'case':48} {'ours us':>9} {'theirs us':>10} {'ratio':>7}")
    for name, ours, theirs in CASES:
        ours_us = best_us_per_op(ours(), args.reps, args.rounds)
        if pl is None:
            print(f"{name:48} {ours_us:9.3f} {'-':>10} {'-':>7}")
            continue
        theirs_us = best_us_per_op(theirs(), args.reps, args.rounds)
        print(f"{name:48} {ours_us:9.3f} {theirs_us:10.3f} {ours_us / theirs_us:7.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
