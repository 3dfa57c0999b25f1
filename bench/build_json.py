"""Time TableBuilder.build_json() against re-indenting the same document with orjson.

    PYTHONPATH=build/release/python python bench/build_json.py [--ops N] [--rounds R] [--calls C]

Builds one pipeline of N table operations (default 10,000: computed columns,
filters and sorts whose expressions nest several levels deep), then times
the same document written as indented JSON text by:
  ours:   t.build_json()  (the node list as built), three ways:
          remembered  the same pipeline again on the same thread: the
                      thread remembers the size of its last text and
                      writes the next one straight into a str of that size;
          forgotten   a small pipeline's build_json() (untimed) before each
                      call, so that the size remembered is the small one:
                      the text is written into the thread's kept buffer,
                      then copied into the str;
          new thread  each call on a thread of its own, which remembers
                      nothing and has no buffer yet: what a single call pays.
          (On PyPy every text goes through the buffer, whose strs cannot be
          written in place: there remembered and forgotten take the same
          road and differ by the noise of the run.)
  orjson: orjson.dumps(d, option=orjson.OPT_INDENT_2)
  json:   json.dumps(d, indent=2, ensure_ascii=False)
where d is the same document as Python objects, made before timing: the
peers only write, as ours does, and never parse.

Each contestant runs in a process of its own, so that none finds memory in
the state another left it (a peer's freed text can spare the next writer's
text its page faults). Every process makes the same things before timing
(the pipeline, its text, the document d, one untimed call of its contestant
whose output is compared with the text), then times C calls. R rounds start
one process per contestant each, in a new random order every round. Printed:
the median and the spread (min to max) of the R x C calls of each, and the
ratios of the medians. orjson is the peer (it has no PyPy build; there the
standard library's json stands in): install it only in a separate benchmark
environment, never in requirements-dev.txt.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import _vorla_rs as v

from timing import conditions, orjson, spread

REMEMBERED = "ours: build_json(), size remembered"
FORGOTTEN = "ours: build_json(), size forgotten"
NEW_THREAD = "ours: build_json() on a new thread"
JSON = "json: dumps(d, indent=2)"
ORJSON = "orjson: dumps(d, OPT_INDENT_2)"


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


def contestants():
    names = [REMEMBERED, FORGOTTEN, NEW_THREAD, JSON]
    return names + [ORJSON] if orjson is not None else names


def on_new_thread(fn):
    """The wall time of fn() on a thread started for it (the start untimed)."""
    go, seconds = threading.Event(), []

    def run():
        go.wait()
        start = time.perf_counter()
        fn()
        seconds.append(time.perf_counter() - start)

    thread = threading.Thread(target=run)
    thread.start()
    go.set()
    thread.join()
    return seconds[0]


def timed_calls(name, ops, calls):
    """In this process: the same preparation for every contestant, one
    checked untimed call of `name`, then the times of `calls` calls."""
    t = pipeline(ops)
    text = t.build_json()
    document = json.loads(text)
    small = v.TableBuilder([v.sql_column("a", "Float", "view", "p_a")])

    def plain(fn, before=None):
        def call():
            if before is not None:
                before()
            start = time.perf_counter()
            fn()
            return time.perf_counter() - start
        return call

    run = {
        REMEMBERED: plain(t.build_json),
        FORGOTTEN: plain(t.build_json, before=small.build_json),
        NEW_THREAD: lambda: on_new_thread(t.build_json),
        JSON: plain(lambda: json.dumps(document, indent=2, ensure_ascii=False)),
        ORJSON: plain(lambda: orjson.dumps(document, option=orjson.OPT_INDENT_2)),
    }[name]
    output = {
        ORJSON: lambda: orjson.dumps(document, option=orjson.OPT_INDENT_2).decode(),
        JSON: lambda: json.dumps(document, indent=2, ensure_ascii=False),
    }.get(name, t.build_json)()
    if output != text:
        raise SystemExit(f"{name} wrote another text than ours: nothing timed")
    del output
    # No collection between calls: none makes cyclic garbage, and a
    # collection would walk (and so warm) the peers' input.
    return [run() for _ in range(calls)]


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="\n".join(__doc__.splitlines()[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ops", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5, help="processes per contestant")
    parser.add_argument("--calls", type=int, default=3, help="timed calls per process")
    parser.add_argument("--child", choices=contestants(), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(timed_calls(args.child, args.ops, args.calls)))
        return 0

    size = len(pipeline(args.ops).build_json())
    print(f"{conditions()}: {args.ops} operations, {size / 1e6:.1f} MB of indented JSON; "
          f"each contestant in its own process, {args.rounds} rounds in random order, "
          f"{args.calls} calls per process")
    times = {name: [] for name in contestants()}
    here = os.path.abspath(__file__)
    for _ in range(args.rounds):
        for name in random.sample(list(times), len(times)):
            child = subprocess.run(
                [sys.executable, here, "--child", name, "--ops", str(args.ops),
                 "--calls", str(args.calls)],
                check=True, capture_output=True, text=True)
            times[name].extend(json.loads(child.stdout.splitlines()[-1]))

    for name, t in times.items():
        print(f"{name:40} {spread(t)}")
    median = {name: statistics.median(t) for name, t in times.items()}
    peers = [peer for peer in (ORJSON, JSON) if peer in median]
    for ours, label in ((REMEMBERED, "remembered"), (FORGOTTEN, "forgotten"),
                        (NEW_THREAD, "new thread")):
        ratios = "   ".join(f"/ {peer.split(':')[0]} {median[ours] / median[peer]:6.3f}"
                           for peer in peers)
        print(f"ratio ours ({label}) {ratios}")
    print(f"what the remembered size is worth: a call with it takes "
          f"{median[REMEMBERED] / median[FORGOTTEN]:.2f} of the time of a forgotten one, "
          f"{median[REMEMBERED] / median[NEW_THREAD]:.2f} of a call on a new thread")
    if orjson is None:
        print("orjson not installed: no orjson figure")
    return 0


if __name__ == "__main__":
    sys.exit(main())
