"""Time http_column() and build_json() on a large params dict against JSON writers doing the same work.

    PYTHONPATH=build/release/python python bench/http_params.py [--size N] [--rounds R]

Builds one dict of N entries (default 1,000,000) whose values mix the kinds
parameters take (ints, negative ints, floats, text, None, bools, dates,
short lists and small nested dicts), then times, in alternating rounds on
the same dict (each contender once per round, the previous one's garbage
collected untimed), the median and spread (min to max) of R rounds of each.
Every contender does the same work on the same dict: each value converted,
the top-level keys ordered (the nested dicts are made in key order) and the
node list of TableBuilder([http_column(...)]) written as JSON text indented
by two, so that the params stand at the same depth in every text:
  ours:    TableBuilder([http_column("n", "Int", "view", params)]).build_json()
  peers:   the same node list as Python objects, the params put into it,
           each ordering the keys with its own option (every dict: the few
           keys of the nested dicts and of the nodes too, which ours leaves
           as they are):
           orjson.dumps(nodes, option=OPT_SORT_KEYS | OPT_INDENT_2)
           json.dumps(nodes, sort_keys=True, default=str, indent=2)
No row orders the params with sorted() in Python before a writer that
keeps order: that would time mostly sorted() itself, not the writer.
The check before timing reads every text back and compares the params, in
order. Printed beside, not compared: ours without the text (http_column
alone, the value the pipeline keeps), the share of the conversion.
orjson is the peer (it has no PyPy build; there the standard library's json
stands in): install it only in a separate benchmark environment, never in
requirements-dev.txt.
"""
import argparse
import datetime
import gc
import json
import statistics
import sys

import _vorla_rs as v

from timing import alternating_times, conditions, orjson, spread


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
            value = {"id": i, "on": False, "tag": "t%d" % (i % 100)}
        out["p%07d_%d" % ((i * 7919) % size, i)] = value  # keys not in sorted order
    return out


def ours(p):
    return v.TableBuilder([v.http_column("n", "Int", "view", p)]).build_json()


def ordered(text):
    """JSON text as nested lists of pairs, so that member order counts."""
    return json.loads(text, object_pairs_hook=list)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    p = params(args.size)
    print(f"{conditions()} (gc.collect() untimed between contenders): "
          f"{args.size} parameters, median and spread of {args.rounds} alternating rounds")
    # The node list ours writes, as Python objects; the params go into it.
    nodes = json.loads(ours({}))
    spec = nodes[0]["spec"]

    def with_params(value):
        spec["params"] = value
        return nodes

    contenders = {"ours: build_json() of http_column(..., params)": lambda: ours(p)}
    if orjson is not None:
        contenders["orjson: dumps(SORT_KEYS | INDENT_2)"] = lambda: orjson.dumps(
            with_params(p), option=orjson.OPT_SORT_KEYS | orjson.OPT_INDENT_2)
    contenders["json: dumps(sort_keys=True, default=str, indent=2)"] = lambda: json.dumps(
        with_params(p), sort_keys=True, default=str, indent=2)

    # The same params, in the same order, from every contender.
    texts = {label: fn() for label, fn in contenders.items()}
    ours_label = next(iter(texts))
    sizes = sorted({len(text) for text in texts.values()})
    print("text written by each: " + " to ".join(f"{size:,}" for size in sizes) + " bytes")

    def params_of(text):
        return dict(dict(ordered(text)[0])["spec"])["params"]

    expected = params_of(texts.pop(ours_label))
    for label, text in texts.items():
        assert params_of(text) == expected, f"{label} wrote other params than ours"
    del texts, expected

    times = alternating_times(contenders, args.rounds, between=gc.collect)
    ours_median = statistics.median(times[ours_label])
    for label, t in times.items():
        ratio = (f"   ours/this {ours_median / statistics.median(t):6.3f}"
                 if label != ours_label else "")
        print(f"{label:52} {spread(t)}{ratio}")
    if orjson is None:
        print("orjson not installed: no orjson figure")
    alone = alternating_times({"value": lambda: v.http_column("n", "Int", "view", p)}, args.rounds,
                              between=gc.collect)["value"]
    print(f"  of ours, http_column(...) alone (no text, not compared): {spread(alone).strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
