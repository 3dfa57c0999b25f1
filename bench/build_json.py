"""Time TableBuilder.build_json() against re-indenting the same document with orjson.

    PYTHONPATH=build/release/python python bench/build_json.py [--ops N] [--rounds R]

Builds one pipeline of N table operations (default 10,000: computed columns,
filters and sorts whose expressions nest several levels deep), then times,
in the same run on the same document:
  ours:   t.build_json()  (the node list as built, written as indented JSON text)
  orjson: orjson.dumps(d, option=orjson.OPT_INDENT_2)
  json:   json.dumps(d, indent=2, ensure_ascii=False)
where d is the same document as Python objects, made once before timing:
the peers only write, as ours does, and never parse. It prints the median
of R alternating rounds of each and the ratios. orjson is the peer
(it has no PyPy build; there the standard library's json stands in): install
it only in a separate benchmark environment, never in requirements-dev.txt.
"""
import argparse
import json
import sys

import _vorla_rs as v

from timing import alternating_medians, conditions, orjson


def nested(i):
    """An expression a few levels deep over the table's columns."""
    a, b = v.col("a"), v.col("b")
    e = (a + v.lit_int(i)) * (b - v.lit_float(0.5))
    e = v.when_condition(e > v.lit_int(i % 7)).then(e.abs()).otherwise(v.lit_str("x%d" % i))
    return (e + a).round(2)


def pipeline(ops):
    t = v.TableBuilder([v.sql_column(n, "Float", "view", "p_" + n) for n in ("a", "b")])
    for i in range(ops):
        k = i % 4
        if k == 0:
            t.with_column("c%d" % i, nested(i))
        elif k == 1:
            t.filter((v.col("a") > v.lit_int(i)) & (v.col("b") < v.lit_float(i + 0.25)))
        elif k == 2:
            t.sort([{"expression": nested(i), "order": "desc"}, "a"])
        else:
            t.select([("a", "a"), ("b", "b"), (nested(i), "n")])
    return t


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ops", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    t = pipeline(args.ops)
    text = t.build_json()
    print(f"{conditions()}: {args.ops} operations, {len(text) / 1e6:.1f} MB of indented JSON, "
          f"median of {args.rounds} rounds")
    document = json.loads(text)
    contenders = {
        "ours: build_json()": t.build_json,
        "json: dumps(d, indent=2)": lambda: json.dumps(document, indent=2, ensure_ascii=False),
    }
    if orjson is not None:
        theirs_text = orjson.dumps(document, option=orjson.OPT_INDENT_2).decode()
        assert theirs_text == text  # the same document, byte for byte
        contenders["orjson: dumps(d, OPT_INDENT_2)"] = (
            lambda: orjson.dumps(document, option=orjson.OPT_INDENT_2))
    # Alternating rounds, so that a slow phase of a shared machine falls on
    # every contender alike. No collection between them: none makes cyclic
    # garbage, and a collection would walk (and so warm) the peers' input.
    times = alternating_medians(contenders, args.rounds)
    ours = times["ours: build_json()"]
    for name, seconds in times.items():
        print(f"{name:54} {seconds * 1e3:9.2f} ms")
    print(f"{'ratio ours/json':54} {ours / times['json: dumps(d, indent=2)']:9.3f}")
    if orjson is None:
        print("orjson not installed: no orjson figure")
        return 0
    print(f"{'ratio ours/orjson':54} {ours / times['orjson: dumps(d, OPT_INDENT_2)']:9.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
