"""Time engine requests through `TableBuilder.execute` against peers doing
the same work, all served by nginx on 127.0.0.1 (started here with its own
configuration in a temporary folder, answering with files written here).

    PYTHONPATH=build/release/python python bench/execute.py [--rounds N]
        [--sizes 1,5,20,50,100] [--cases large,convert,small,threads] [--threads 8]
        [--cores 1,2]

Peers (install them only in a benchmark environment, never in
requirements-dev.txt): urllib3, pycurl, requests, httpx, orjson, msgspec.
Missing peers are skipped; pycurl, orjson and msgspec have no PyPy build,
so there the peer is urllib3 + json.loads. Every peer posts the body that
execute sends, with the same headers, reads the whole answer and makes the
Python objects of its "result" member, through one client kept for the run
(a connection pool per client, as execute keeps one per VorlaConfig).

Cases, each timed in alternating rounds (every contender once per round,
the garbage of the previous one collected untimed), medians and ours / peer
of the times (below 1: ours quicker), also where rates are shown:
  large    JSON answers of each size, end to end, in two shapes: flat records
           and a text-heavy feed with non-ASCII text;
  convert  the conversion alone, from the body where each client leaves it
           (ours: native memory, through _vorla_transport_probe, built with
           -DVORLA_BUILD_PY_TEST_MODULES=ON; peers: a bytes object) to objects;
  small    2,000 small executes on one thread;
  threads  T threads (--threads) x 500 small executes: one VorlaConfig
           shared by all threads, one VorlaConfig per thread, and per-thread
           peer clients.

Conditions, printed with the figures:
  cores      every case runs once per count in --cores (default 1,2): the
             whole client process, ours and the peers alike and every
             thread of it, pinned to that many CPUs (taskset, util-linux),
             nginx kept on the CPUs left. On PyPy ours reads a large answer
             (128 KiB on) with a second thread that checks the bytes beside
             the interpreter's reader: on one core that thread takes turns
             with the reader, on two it runs beside it.
  collector  on CPython ours pauses the cyclic collector while it makes the
             objects of a large answer (4,096 values on). Each peer of
             `large` and `convert` runs twice there: as it is (the
             collector running in its loads: what a user of it gets) and
             with the collector paused around its loads, "gc paused" (the
             state ours makes: the figure without the pause's gain). On
             PyPy ours pauses nothing and each peer runs once.
"""
import argparse
import gc
import json
import os
import platform
import random
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_social_feed import status  # noqa: E402
from nginx_server import PATH, Nginx  # noqa: E402
from timing import alternating_medians, cpus_allowed  # noqa: E402

from _vorla_rs import TableBuilder, VorlaConfig, sql_column  # noqa: E402

# Whether ours pauses the cyclic collector while it makes a large answer.
OURS_PAUSES_GC = platform.python_implementation() == "CPython"

HEADERS = {"Content-Type": "application/json", "Accept": "application/json", "Authorization": "t"}


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


# -- answers ------------------------------------------------------------------

def records_answer(megabytes):
    row = {"id": 123456, "name": "item name with some text", "price": 12.5, "tags": ["a", "b", "c"],
           "active": True, "parent": None}
    one = json.dumps(row, separators=(",", ":"))
    count = megabytes * 1_000_000 // (len(one) + 1)
    return ('{"result":[' + ",".join([one] * count) + "]}").encode()


def feed_answer(megabytes):
    """Statuses with nested users, escapes and mixed scripts; about a
    megabyte of distinct ones, repeated up to the size."""
    rng = random.Random(20140831)
    parts, size, sid = [], 0, 505874924095815681
    while size < 1_000_000:
        text = json.dumps(status(rng, sid), ensure_ascii=False, separators=(",", ":"))
        sid += rng.randrange(1, 1 << 16)
        parts.append(text)
        size += len(text.encode()) + 1
    chunk = ",".join(parts)
    return ('{"result":{"statuses":[' + ",".join([chunk] * max(1, megabytes)) + "]}}").encode()


def pipeline():
    return TableBuilder([sql_column("a", "Int", "v", "p_a"), sql_column("b", "Float", "v", "p_b")])


def request_body():
    """The body execute sends for pipeline(), which the peers post as it is."""
    t = pipeline()
    return json.dumps({"graph_nodes": json.loads(t.build_json()), "target_node_name": t.current_table_name(),
                       "params": {}}, separators=(",", ":")).encode()


# -- peers: post the body, read the whole answer, take its "result" ----------

def reader():
    """The quickest JSON reader at hand: orjson, else the standard one."""
    if have("orjson"):
        import orjson
        return "orjson.loads", orjson.loads
    return "json.loads", json.loads


def paused(loads):
    """loads with the cyclic collector paused around it, as ours pauses it
    around making a large answer's objects."""
    def run(data):
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            return loads(data)
        finally:
            if was_enabled:
                gc.enable()
    return run


def collector_variants(name, loads):
    """(label, loads) as it is and, where ours pauses the collector, paused."""
    yield name, loads
    if OURS_PAUSES_GC:
        yield f"{name} (gc paused)", paused(loads)


class Urllib3:
    def __init__(self, loads):
        import urllib3
        self.pool = urllib3.PoolManager(maxsize=64)
        self.loads = loads

    def __call__(self, base, body):
        data = self.pool.request("POST", base + PATH, body=body, headers=HEADERS).data
        return self.loads(data)["result"]


class Pycurl:
    def __init__(self, loads):
        import pycurl
        self.pycurl = pycurl
        self.curl = pycurl.Curl()
        self.curl.setopt(pycurl.HTTPHEADER, [f"{k}: {v}" for k, v in HEADERS.items()] + ["Expect:"])
        self.loads = loads

    def __call__(self, base, body):
        from io import BytesIO
        out = BytesIO()
        c = self.curl
        c.setopt(self.pycurl.URL, base + PATH)
        c.setopt(self.pycurl.POSTFIELDS, body)
        c.setopt(self.pycurl.WRITEDATA, out)
        c.perform()
        return self.loads(out.getvalue())["result"]


class Requests:
    def __init__(self, loads):
        import requests
        self.session = requests.Session()
        self.loads = loads

    def __call__(self, base, body):
        return self.loads(self.session.post(base + PATH, data=body, headers=HEADERS).content)["result"]


class Httpx:
    def __init__(self, loads):
        import httpx
        self.client = httpx.Client(timeout=120)
        self.loads = loads

    def __call__(self, base, body):
        return self.loads(self.client.post(base + PATH, content=body, headers=HEADERS).content)["result"]


def peers(loads, wanted=("urllib3", "pycurl", "requests", "httpx")):
    made = []
    for name, cls in (("urllib3", Urllib3), ("pycurl", Pycurl), ("requests", Requests), ("httpx", Httpx)):
        if name in wanted and have(name):
            made.append((name, cls(loads)))
    return made


def table(title, seconds, ours, per_second=None):
    """Median times in ms, or with `per_second` (operations per timed call)
    rates; either way the ratio is of times: ours / this below 1 is ours
    quicker."""
    if title:
        print(f"   {title}")
    for name, value in seconds.items():
        ratio = "" if name == ours else f"   ours / this {seconds[ours] / value:5.2f}"
        figure = f"{value * 1e3:10.1f} ms" if per_second is None else f"{per_second / value:10.1f} /s"
        print(f"     {name:44} {figure}{ratio}")


# -- cases --------------------------------------------------------------------

def case_large(server, sizes, rounds):
    body = request_body()
    t = pipeline()
    chosen = [(f"{name} + {label}", peer) for label, loads in collector_variants(*reader())
              for name, peer in peers(loads, ("urllib3", "pycurl"))]
    print(f"\nlarge: JSON answers end to end (median of {rounds} alternating rounds)")
    for shape, make in (("records", records_answer), ("feed", feed_answer)):
        for mb in sizes:
            answer = make(mb)
            base = server.place("json", f"{shape}{mb}", answer)
            config = VorlaConfig(url=base, auth_token="t")
            contenders = {"execute": lambda: t.execute(config=config)}
            for name, peer in chosen:
                contenders[name] = lambda peer=peer: peer(base, body)
            # Every contender reads the same objects.
            first = [fn() for fn in contenders.values()]
            assert all(x == first[0] for x in first[1:]), "contenders disagree"
            del first
            figures = alternating_medians(contenders, rounds, between=gc.collect)
            table(f"{shape}, {len(answer) / 1e6:.1f} MB", figures, "execute")


def case_convert(sizes, rounds):
    try:
        import _vorla_transport_probe as probe
    except ImportError:
        print("\nconvert: skipped (build with -DVORLA_BUILD_PY_TEST_MODULES=ON)")
        return
    print(f"\nconvert: answer bytes -> objects alone (median of {rounds} alternating rounds)")
    for shape, make in (("records", records_answer), ("feed", feed_answer)):
        for mb in sizes:
            answer = make(mb)
            # Each round's body is put in native memory untimed, before ours.
            contenders = {"ours": (lambda: probe.hold_body(answer), probe.decode_held)}
            readers = [("json.loads", json.loads)]
            if have("orjson"):
                import orjson
                readers.append(("orjson.loads", orjson.loads))
            if have("msgspec"):
                import msgspec
                readers.append(("msgspec.json.decode", msgspec.json.decode))
            for name, loads in readers:
                for label, fn in collector_variants(name, loads):
                    contenders[label] = lambda fn=fn: fn(answer)["result"]
            assert probe.decode_json(answer) == json.loads(answer)["result"]
            figures = alternating_medians(contenders, rounds, between=gc.collect)
            table(f"{shape}, {len(answer) / 1e6:.1f} MB", figures, "ours")


def case_small(server, rounds, n=2000):
    _, loads = reader()
    body = request_body()
    base = server.place("json", "small", b'{"result":{"rows":[[1,2.5,"x"]]}}')
    t = pipeline()
    config = VorlaConfig(url=base, auth_token="t")
    contenders = {"execute": lambda: [t.execute(config=config) for _ in range(n)]}
    for name, peer in peers(loads):
        contenders[name] = lambda peer=peer: [peer(base, body) for _ in range(n)]
    for fn in contenders.values():
        fn()  # connections made, code warmed
    figures = alternating_medians(contenders, rounds)
    print(f"\nsmall: {n:,} small requests on one thread (requests per second, median of {rounds} rounds)")
    table("", figures, "execute", per_second=n)


def case_threads(server, rounds, threads, per=500):
    _, loads = reader()
    body = request_body()
    base = server.place("json", "small-threads", b'{"result":{"rows":[[1,2.5,"x"]]}}')
    shared = VorlaConfig(url=base, auth_token="t")
    own = [VorlaConfig(url=base, auth_token="t") for _ in range(threads)]
    own_peers = {name: [cls(loads) for _ in range(threads)] for name, cls in
                 (("urllib3", Urllib3), ("pycurl", Pycurl)) if have(name)}

    def run(work):
        ts = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
        for th in ts:
            th.start()
        for th in ts:
            th.join()

    def ours(config_of):
        def work(i):
            builder = pipeline()
            config = config_of(i)
            for _ in range(per):
                builder.execute(config=config)
        return lambda: run(work)

    def theirs(clients):
        def work(i):
            peer = clients[i]
            for _ in range(per):
                peer(base, body)
        return lambda: run(work)

    contenders = {"execute, one shared VorlaConfig": ours(lambda i: shared),
                  "execute, a VorlaConfig per thread": ours(lambda i: own[i])}
    for name, clients in own_peers.items():
        contenders[f"{name}, a client per thread"] = theirs(clients)
    for fn in contenders.values():
        fn()
    figures = alternating_medians(contenders, rounds)
    total = threads * per
    print(f"\nthreads: {threads} threads x {per} small requests (requests per second, median of {rounds} rounds)")
    table("", figures, "execute, one shared VorlaConfig", per_second=total)


def pin(cpus):
    """Every thread of this process, and those it starts later, on `cpus`."""
    subprocess.run(["taskset", "-a", "-p", "-c", ",".join(map(str, cpus)), str(os.getpid())],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--sizes", default="1,5,20,50,100", help="answer sizes in MB")
    parser.add_argument("--cases", default="large,convert,small,threads")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cores", default="1,2", help="CPU counts the client runs on, one pass each")
    parser.add_argument("--nginx-workers", type=int, default=4)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    cases = set(args.cases.split(","))
    counts = [int(c) for c in args.cores.split(",")]
    allowed = cpus_allowed()
    if max(counts) > len(allowed):
        parser.error(f"--cores: {max(counts)} CPUs asked, {len(allowed)} available")
    client = allowed[:max(counts)]
    server = allowed[max(counts):] or allowed
    print(f"{platform.python_implementation()} {platform.python_version()}; {os.cpu_count()} CPUs, "
          f"{len(allowed)} available; nginx: {args.nginx_workers} workers on CPUs {server}"
          f"{' (shared with the client)' if server == allowed else ''}")
    print(f"collector: {'enabled' if gc.isenabled() else 'disabled'}, gc.collect() untimed between "
          f"contenders; ours pauses it while it makes a large answer's objects: "
          f"{'yes (peers also shown with it paused around their loads)' if OURS_PAUSES_GC else 'no'}")
    if platform.python_implementation() == "PyPy":
        print("ours on PyPy: a large answer is checked on a second thread beside the interpreter's reader")
    with Nginx(workers=args.nginx_workers, cpus=None if server == allowed else server) as nginx:
        for count in counts:
            pin(client[:count])
            print(f"\n=== client process (ours and peers, every thread) pinned to {count} CPU(s): "
                  f"{cpus_allowed()}")
            if "large" in cases:
                case_large(nginx, sizes, args.rounds)
            if "convert" in cases:
                case_convert(sizes, args.rounds)
            if "small" in cases:
                case_small(nginx, args.rounds)
            if "threads" in cases:
                case_threads(nginx, args.rounds, args.threads)


if __name__ == "__main__":
    main()
