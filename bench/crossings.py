"""Time each kind of crossing between Python and the module, per operation.

    PYTHONPATH=build/dev/python python bench/crossings.py [--reps N] [--rounds R]
    python bench/crossings.py --compare A=/path/to/python:PYTHONPATH B=/path/to/python:PYTHONPATH

Each case repeats one operation N times (default 20,000) per round and
reports the median CPU time (process_time) of R rounds in nanoseconds per
operation; the loop's own cost (an empty call) is shown first so that it can
be set apart. With --compare, the cases run in alternating child processes of
the given interpreters (each with its own PYTHONPATH), and the table shows
each one's medians and their ratio, B / A: PyPy ÷ CPython when A is CPython.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from timing import conditions


def cases(v):
    """name -> a function of no arguments doing one operation."""
    col, lit_int, lit_str, lit_float = v.col, v.lit_int, v.lit_str, v.lit_float
    when = v.when_condition
    a, b = col("a"), col("b")
    cond = a.gt_condition(b)
    chain = when(a > b).then(lit_int(0))
    rules = when(a > b).then(0)
    for i in range(1, 10):
        rules = rules.when(a > b).then(i)
    columns = [v.sql_column("a", "Int", "t", "a"), v.sql_column("b", "Int", "t", "b")]

    def nothing():
        pass

    def builder():
        t = v.TableBuilder(columns)
        t.filter(a > lit_int(1)).with_column("c", a + b * lit_int(2))
        return t

    def arith():
        return col("a") + col("b") * lit_int(2)

    def when_chain():
        x = col("a")
        c = when(x > lit_int(0)).then(0)
        for i in range(1, 10):
            c = c.when(x > lit_int(i)).then(i)
        return c.otherwise(-1)

    return {
        "empty Python call": nothing,
        'col("a")': lambda: col("a"),
        "lit_int(1)": lambda: lit_int(1),
        'lit_str("x")': lambda: lit_str("x"),
        "lit_float(1.5)": lambda: lit_float(1.5),
        "a + b": lambda: a + b,
        "a * b": lambda: a * b,
        "a > b": lambda: a > b,
        "a == b": lambda: a == b,
        "a & b": lambda: a & b,
        "~a": lambda: ~a,
        "a.is_null()": lambda: a.is_null(),
        "a.sum()": lambda: a.sum(),
        "a.round(2)": lambda: a.round(2),
        'a.rank(method="dense", descending=True)':
            lambda: a.rank(method="dense", descending=True),
        "a.gt_condition(b)": lambda: a.gt_condition(b),
        "when_condition(cond)": lambda: when(cond),
        "when_condition(a > b).then(lit)": lambda: when(a > b).then(lit_int(0)),
        "chain.when(cond).then(1)": lambda: chain.when(cond).then(1),
        "10-rule chain.otherwise(-1)": lambda: rules.otherwise(-1),
        "TableBuilder(cols).filter().with_column()": builder,
        'script: col("a") + col("b") * lit_int(2)': arith,
        "script: when/then chain of 10 rules": when_chain,
    }


def run_child(reps, rounds):
    import _vorla_rs as v
    table = cases(v)
    for fn in table.values():  # warm-up: PyPy's JIT compiles each loop first
        for _ in range(reps):
            fn()
    out = {}
    for name, fn in table.items():
        times = []
        for _ in range(rounds):
            start = time.process_time()
            for _ in range(reps):
                fn()
            times.append(time.process_time() - start)
        out[name] = statistics.median(times) / reps * 1e9
    return out


def child_command(spec, reps, rounds):
    label, _, rest = spec.partition("=")
    python, _, path = rest.partition(":")
    env = dict(os.environ, PYTHONPATH=path)
    cmd = [python, os.path.abspath(__file__), "--child", "--reps", str(reps),
           "--rounds", str(rounds)]
    return label, cmd, env


def compare(specs, reps, rounds, processes):
    runs = {}
    children = [child_command(s, reps, rounds) for s in specs]
    for _ in range(processes):
        for label, cmd, env in children:  # alternate, so a busy phase falls on all alike
            out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True)
            runs.setdefault(label, []).append(json.loads(out.stdout))
    labels = [label for label, _, _ in children]
    names = list(runs[labels[0]][0])
    medians = {lb: {n: statistics.median(r[n] for r in runs[lb]) for n in names} for lb in labels}
    header = "".join(f"{lb + ' ns':>12}" for lb in labels)
    ratio = f"{labels[-1]}/{labels[0]}" if len(labels) > 1 else ""
    print(f"{processes} processes each, median of {rounds} rounds of {reps} operations")
    print(f"{'operation':44}{header}{ratio:>10}")
    for n in names:
        cells = "".join(f"{medians[lb][n]:12.0f}" for lb in labels)
        r = f"{medians[labels[-1]][n] / medians[labels[0]][n]:10.2f}" if ratio else ""
        print(f"{n:44}{cells}{r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=20_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--processes", type=int, default=3)
    parser.add_argument("--compare", nargs="+", metavar="LABEL=PYTHON:PYTHONPATH")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(run_child(args.reps, args.rounds)))
    elif args.compare:
        compare(args.compare, args.reps, args.rounds, args.processes)
    else:
        print(f"{conditions()}: median of {args.rounds} rounds of {args.reps} operations")
        for name, ns in run_child(args.reps, args.rounds).items():
            print(f"{name:44}{ns:10.0f} ns")
    return 0


if __name__ == "__main__":
    sys.exit(main())
