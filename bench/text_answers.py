"""Time Csv and Table answers through `TableBuilder.execute` against pycurl
posting the same request and decoding the body with `bytes.decode`, both
served by nginx on 127.0.0.1 (started here, serving files the script writes).

    PYTHONPATH=build/release/python python bench/text_answers.py [--rounds N] [--sizes 1,5,20,50]

The peer (pycurl) goes in a benchmark environment only, never in
requirements-dev.txt. Each size is timed in interleaved rounds (ours, peer,
ours, ...) on one keep-alive connection each; the table gives the medians
and ours / peer. Two bodies per size: plain ASCII CSV, and UTF-8 CSV where
every row holds Cyrillic and an accented Latin letter; Table answers are the
same bodies under text/plain.
"""
import argparse
import io
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_server import PATH, Nginx  # noqa: E402
from timing import conditions, median_seconds  # noqa: E402

import pycurl  # noqa: E402

from _vorla_rs import TableBuilder, VorlaConfig, sql_column  # noqa: E402

def csv_text(megabytes, non_ascii):
    row = "{0},Значение {0},café,{1:.3f}\n" if non_ascii else "{0},value {0},cafe,{1:.3f}\n"
    parts, size, i = [], 0, 0
    while size < megabytes * 1_000_000:
        line = row.format(i, i * 0.25)
        parts.append(line)
        size += len(line.encode())
        i += 1
    return "".join(parts).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--sizes", default="1,5,20,50")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    nginx = Nginx(workers=2)
    try:
        bodies = {}
        for mb in sizes:
            for non_ascii in (False, True):
                name = f"{mb}mb-{'utf8' if non_ascii else 'ascii'}"
                bodies[name] = csv_text(mb, non_ascii)
                for kind in ("csv", "table"):
                    nginx.place(kind, name, bodies[name])
        builder = TableBuilder([sql_column("a", "Int", "v", "p_a")])
        config = VorlaConfig(url=f"http://127.0.0.1:{nginx.port}", auth_token="Bearer t")
        curl = pycurl.Curl()
        print(f"{conditions()}; nginx: 2 workers; median of {args.rounds} interleaved rounds")
        print(f"{'format':6} {'body':14} {'ours ms':>9} {'peer ms':>9} {'ours/peer':>9}")
        for kind, fmt, accept in (("csv", "csv", "text/csv"), ("table", "table", "text/plain")):
            for name, body in bodies.items():
                base = f"http://127.0.0.1:{nginx.port}/{kind}/{name}"
                request = json.dumps({"graph_nodes": json.loads(builder.build_json()),
                                      "target_node_name": builder.current_table_name(), "params": {}},
                                     separators=(",", ":")).encode()
                expected = body.decode("utf-8")

                def ours():
                    return builder.execute(config=config, url=base, output_format=fmt)

                def peer():
                    sink = io.BytesIO()
                    curl.setopt(pycurl.URL, base + PATH)
                    curl.setopt(pycurl.POSTFIELDS, request)
                    curl.setopt(pycurl.HTTPHEADER, ["Content-Type: application/json", "Authorization: Bearer t",
                                                    f"Accept: {accept}", "Expect:"])
                    curl.setopt(pycurl.WRITEDATA, sink)
                    curl.perform()
                    return sink.getvalue().decode("utf-8", "replace")

                assert ours() == expected and peer() == expected
                times = {"ours": [], "peer": []}
                for _ in range(args.rounds):
                    for who, fn in (("ours", ours), ("peer", peer)):
                        times[who].append(median_seconds(fn, 1))
                ours_ms = sorted(times["ours"])[len(times["ours"]) // 2] * 1000
                peer_ms = sorted(times["peer"])[len(times["peer"]) // 2] * 1000
                print(f"{fmt:6} {name:14} {ours_ms:9.2f} {peer_ms:9.2f} {ours_ms / peer_ms:9.2f}", flush=True)
        curl.close()
    finally:
        nginx.close()


if __name__ == "__main__":
    main()
