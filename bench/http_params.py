"""Time the conversion of a large params dict by http_column() against JSON writers.

    PYTHONPATH=build/release/python python bench/http_params.py [--size N] [--rounds R]

Builds one dict of N entries (default 1,000,000) whose values mix the kinds
parameters take (ints, negative ints, floats, text, None, bools, dates,
short lists and small nested dicts), then times, in alternating rounds on
the same dict (each contender once per round, the previous one's garbage
collected untimed), the median of R rounds of each:
  ours:    http_column("n", "Int", "view", params)  (every value converted,
           then the entries ordered by key)
  peers doing the same work, each value converted and the keys ordered:
           orjson.dumps(params, option=OPT_SORT_KEYS),
           msgspec.json.encode(params, order="sorted"),
           json.dumps(params, default=str, sort_keys=True)
  and, for scale, the same writers without ordering the keys (less work
  than ours).
orjson and msgspec are the peers (neither has a PyPy build; there the
standard library's json stands in): install them only in a separate
benchmark environment, never in requirements-dev.txt.
"""
import argparse
import datetime
import gc
import json
import platform
import sys

import _vorla_rs as v

from timing import alternating_medians, orjson

try:
    import msgspec
except ImportError:  # optional, as orjson
    msgspec = None


def params(size):
    day = datetime.date(2024, 1, 2)
    out = {}
    for i in range(size):
        k = i % 8
        if k == 0:
            value = i
        elif k == 1:
            value = -i * 3
        elif k == 2:
            value = i / 7
        elif k == 3:
            value = "value %d" % i
        elif k == 4:
            value = None if i % 16 == 4 else True
        elif k == 5:
            value = day
        elif k == 6:
            value = [i, "x", 1.5]
        else:
            value = {"id": i, "tag": "t%d" % (i % 100), "on": False}
        out["p%07d_%d" % ((i * 7919) % size, i)] = value  # keys not in sorted order
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    p = params(args.size)
    print(f"{platform.python_implementation()} {platform.python_version()}: "
          f"{args.size} parameters, median of {args.rounds} alternating rounds")
    # Both sides see the same values.
    assert v.http_column("n", "Int", "view", p).to_dict()["params"] == json.loads(
        json.dumps(p, default=str))
    contenders = {"ours: http_column(..., params)": lambda: v.http_column("n", "Int", "view", p)}
    if orjson is not None:
        contenders["orjson: dumps(params, option=OPT_SORT_KEYS)"] = lambda: orjson.dumps(
            p, option=orjson.OPT_SORT_KEYS)
    if msgspec is not None:
        contenders["msgspec: json.encode(params, order='sorted')"] = lambda: msgspec.json.encode(
            p, order="sorted")
    contenders["json: dumps(params, default=str, sort_keys=True)"] = lambda: json.dumps(
        p, default=str, sort_keys=True)
    if orjson is not None:
        contenders["(keys unordered) orjson: dumps(params)"] = lambda: orjson.dumps(p)
    contenders["(keys unordered) json: dumps(params, default=str)"] = lambda: json.dumps(p, default=str)
    figures = alternating_medians(contenders, args.rounds, between=gc.collect)
    ours_label = next(iter(figures))
    for label, seconds in figures.items():
        ratio = f"   ours/this {figures[ours_label] / seconds:6.3f}" if label != ours_label else ""
        print(f"{label:56} {seconds * 1e3:9.1f} ms{ratio}")
    if orjson is None:
        print("orjson not installed: no orjson figure")
    return 0


if __name__ == "__main__":
    sys.exit(main())
