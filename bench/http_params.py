"""Time the conversion of a large params dict by http_column() against orjson.dumps().

    PYTHONPATH=build/release/python python bench/http_params.py [--size N] [--rounds R]

Builds one dict of N entries (default 1,000,000) whose values mix the kinds
parameters take (ints, negative ints, floats, text, None, bools, dates,
short lists and small nested dicts), then times, in the same run on the
same dict:
  ours:   http_column("n", "Int", "view", params)  (converted to JSON
          values, then ordered by key)
  orjson: orjson.dumps(params) and orjson.dumps(params, option=OPT_SORT_KEYS)
  json:   json.dumps(params, default=str) and the same with sort_keys=True
and prints the median of R rounds of each and the ratios. orjson is the peer
(it has no PyPy build; there the standard library's json stands in): install
it only in a separate benchmark environment, never in requirements-dev.txt.
"""
import argparse
import datetime
import json
import platform
import sys

import _vorla_rs as v

from timing import median_seconds, orjson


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


def report(label, seconds, ours=None):
    print(f"{label:56} {seconds * 1e3:9.1f} ms" +
          (f"   ours/this {ours / seconds:6.3f}" if ours is not None else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    p = params(args.size)
    print(f"{platform.python_implementation()} {platform.python_version()}: "
          f"{args.size} parameters, median of {args.rounds} rounds")
    # Both sides see the same values.
    assert v.http_column("n", "Int", "view", p).to_dict()["params"] == json.loads(
        json.dumps(p, default=str))
    ours = median_seconds(lambda: v.http_column("n", "Int", "view", p), args.rounds)
    report("ours: http_column(..., params)", ours)
    report("json: dumps(params, default=str)",
           median_seconds(lambda: json.dumps(p, default=str), args.rounds), ours)
    report("json: dumps(params, default=str, sort_keys=True)",
           median_seconds(lambda: json.dumps(p, default=str, sort_keys=True), args.rounds), ours)
    if orjson is None:
        print("orjson not installed: no orjson figure")
        return 0
    report("orjson: dumps(params)", median_seconds(lambda: orjson.dumps(p), args.rounds), ours)
    report("orjson: dumps(params, option=OPT_SORT_KEYS)",
           median_seconds(lambda: orjson.dumps(p, option=orjson.OPT_SORT_KEYS), args.rounds),
           ours)
    return 0


if __name__ == "__main__":
    sys.exit(main())
