"""Time engine requests through `TableBuilder.execute` against peers doing
the same work, all served by nginx on 127.0.0.1 (started here with its own
configuration in a temporary folder, answering with files written here).

    PYTHONPATH=build/release/python python bench/execute.py [--rounds N]
        [--sizes 1,5,20,50,100] [--cases large,convert,small,threads] [--threads 8]
        [--cores 1,2,all] [--protocols http1,h2] [--nginx-workers 4]

    # the shared-versus-own VorlaConfig question alone, both protocols:
    PYTHONPATH=build/release/python python bench/execute.py --cases threads --cores 2,all

Peers (install them only in a benchmark environment, never in
requirements-dev.txt): urllib3, pycurl, requests, httpx (h2 for its
HTTP/2), orjson, msgspec. Missing peers are skipped; pycurl, orjson and
msgspec have no PyPy build, so there the peer is urllib3 + json.loads.
Every peer posts the body that execute sends, with the same headers, reads
the whole answer and makes the Python objects of its "result" member,
through one client kept for the run (a connection pool per client, as
execute keeps one per VorlaConfig).

Every row names what it measures: the contender, the protocol on the wire,
the threads, the CPUs the client is pinned to, for ours whether the threads
share one VorlaConfig or each has its own, and the answer's size.

Cases, each timed in alternating rounds (every contender once per round,
the garbage of the previous one collected untimed), medians with their
spread (quickest to slowest round) and ours / peer of the median times
(below 1: ours quicker), also where rates are shown:
  large    JSON answers of each size, end to end, in two shapes: flat records
           and a text-heavy feed with non-ASCII text;
  convert  the conversion alone, from the body where each client leaves it
           (ours: native memory, through _vorla_transport_probe, built with
           -DVORLA_BUILD_PY_TEST_MODULES=ON; peers: a bytes object) to objects;
  small    2,000 small executes on one thread;
  threads  T threads (--threads) x 500 small executes: one VorlaConfig
           shared by all threads, one VorlaConfig per thread (the ratio of
           these two is printed on its own line), and per-thread peer
           clients.

Conditions, printed with the figures:
  protocols  every case but `convert` runs once per protocol in --protocols:
             http1 is plain HTTP/1.1 on one nginx port; h2 is TLS on another,
             where ours and pycurl speak HTTP/2 (offered by ALPN; one
             connection per pooled handle, so per thread, no multiplexing)
             and urllib3 and requests HTTP/1.1 (httpx HTTP/2 where h2 is
             installed). The certificate authority is a throwaway one made
             with the openssl command-line tool, given to ours through
             SSL_CERT_FILE and to the peers as their CA file.
  cores      every case runs once per count in --cores (default 1,2): the
             whole client process, ours and the peers alike and every
             thread of it, pinned to that many CPUs (taskset, util-linux),
             nginx kept on the CPUs left; `all` runs the client on every
             available CPU, nginx among them. On PyPy ours reads a large
             answer (128 KiB on) with a second thread that checks the bytes
             beside the interpreter's reader: on one core that thread takes
             turns with the reader, on two it runs beside it.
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
import statistics
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_social_feed import status  # noqa: E402
from nginx_server import PATH, Nginx  # noqa: E402
from timing import alternating_times, cpus_allowed  # noqa: E402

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


# Each peer is made for one wire: `ca` None is plain HTTP/1.1, else TLS with
# that certificate authority; `protocol` names what it then speaks.

class Urllib3:
    def __init__(self, loads, ca=None):
        import urllib3
        self.pool = urllib3.PoolManager(maxsize=64, ca_certs=ca)
        self.loads = loads
        self.protocol = "HTTP/1.1" + (" over TLS" if ca else "")

    def __call__(self, base, body):
        data = self.pool.request("POST", base + PATH, body=body, headers=HEADERS).data
        return self.loads(data)["result"]


class Pycurl:
    def __init__(self, loads, ca=None):
        import pycurl
        self.pycurl = pycurl
        self.curl = pycurl.Curl()
        self.curl.setopt(pycurl.HTTPHEADER, [f"{k}: {v}" for k, v in HEADERS.items()] + ["Expect:"])
        if ca:
            self.curl.setopt(pycurl.CAINFO, ca)
            self.curl.setopt(pycurl.HTTP_VERSION, pycurl.CURL_HTTP_VERSION_2TLS)
        self.loads = loads
        self.protocol = "HTTP/2 over TLS" if ca else "HTTP/1.1"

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
    def __init__(self, loads, ca=None):
        import requests
        self.session = requests.Session()
        # Given with each request: a session's own is overridden by
        # REQUESTS_CA_BUNDLE where that is set.
        self.verify = ca or True
        self.loads = loads
        self.protocol = "HTTP/1.1" + (" over TLS" if ca else "")

    def __call__(self, base, body):
        answer = self.session.post(base + PATH, data=body, headers=HEADERS, verify=self.verify)
        return self.loads(answer.content)["result"]


class Httpx:
    def __init__(self, loads, ca=None):
        import httpx
        http2 = bool(ca) and have("h2")
        self.client = httpx.Client(timeout=120, verify=ca or True, http2=http2)
        self.loads = loads
        self.protocol = "HTTP/2 over TLS" if http2 else "HTTP/1.1" + (" over TLS" if ca else "")

    def __call__(self, base, body):
        return self.loads(self.client.post(base + PATH, content=body, headers=HEADERS).content)["result"]


PEERS = (("urllib3", Urllib3), ("pycurl", Pycurl), ("requests", Requests), ("httpx", Httpx))


def peers(loads, ca, wanted=("urllib3", "pycurl", "requests", "httpx")):
    made = []
    for name, cls in PEERS:
        if name in wanted and have(name):
            made.append((name, cls(loads, ca)))
    return made


class Wire:
    """Where a case sends its requests: the protocol, its base addresses and
    the CA a peer must trust."""

    def __init__(self, server, tls):
        self.server, self.tls = server, tls
        self.ca = server.ca_file if tls else None
        self.ours = "HTTP/2 over TLS" if tls else "HTTP/1.1"

    def place(self, kind, name, body):
        return self.server.place(kind, name, body, tls=self.tls)


class Row:
    """One contender's row: what it measures, beside its times."""

    def __init__(self, name, fn, protocol, config="-"):
        self.name, self.fn, self.protocol, self.config = name, fn, protocol, config


def size_text(n):
    return f"{n / 1e6:.1f} MB" if n >= 100_000 else f"{n} B"


def table(title, rows, times, ours, threads, answer_bytes, per_second=None):
    """The median and spread of each row's times, in ms or, with
    `per_second` (operations per timed call), as rates; the ratio is of
    median times either way: ours / this below 1 is ours quicker. Every row
    names its protocol, threads, CPUs, configuration and answer size."""
    cpus = len(cpus_allowed())
    if title:
        print(f"   {title}")
    print(f"     {'contender':34} {'protocol':17} {'threads':>7} {'CPUs':>4}  {'VorlaConfig':19} "
          f"{'answer':>8} {'median':>11} {'(spread)':>22}  ours / this")
    median = {row.name: statistics.median(times[row.name]) for row in rows}
    for row in rows:
        t = times[row.name]
        if per_second is None:
            figure = f"{median[row.name] * 1e3:9.1f} ms"
            span = f"({min(t) * 1e3:.1f}-{max(t) * 1e3:.1f})"
        else:
            figure = f"{per_second / median[row.name]:9.0f} /s"
            span = f"({per_second / max(t):.0f}-{per_second / min(t):.0f})"
        ratio = "" if row.name == ours else f"{median[ours] / median[row.name]:11.2f}"
        print(f"     {row.name:34} {row.protocol:17} {threads:7} {cpus:4}  {row.config:19} "
              f"{size_text(answer_bytes):>8} {figure} {span:>22}  {ratio}")
    return median


def timed(rows, rounds, between=None):
    return alternating_times({row.name: row.fn for row in rows}, rounds, between)


# -- cases --------------------------------------------------------------------

def case_large(wire, sizes, rounds):
    body = request_body()
    t = pipeline()
    chosen = [(f"{name} + {label}", peer) for label, loads in collector_variants(*reader())
              for name, peer in peers(loads, wire.ca, ("urllib3", "pycurl"))]
    print(f"\nlarge: JSON answers end to end over {wire.ours} for ours, one thread "
          f"(median of {rounds} alternating rounds)")
    for shape, make in (("records", records_answer), ("feed", feed_answer)):
        for mb in sizes:
            answer = make(mb)
            base = wire.place("json", f"{shape}{mb}", answer)
            config = VorlaConfig(url=base, auth_token="t")
            rows = [Row("execute", lambda: t.execute(config=config), wire.ours, "one")]
            for name, peer in chosen:
                rows.append(Row(name, lambda peer=peer: peer(base, body), peer.protocol))
            # Every contender reads the same objects.
            first = [row.fn() for row in rows]
            assert all(x == first[0] for x in first[1:]), "contenders disagree"
            del first
            table(shape, rows, timed(rows, rounds, between=gc.collect), "execute", 1, len(answer))


def case_convert(sizes, rounds):
    try:
        import _vorla_transport_probe as probe
    except ImportError:
        print("\nconvert: skipped (build with -DVORLA_BUILD_PY_TEST_MODULES=ON)")
        return
    print(f"\nconvert: answer bytes -> objects alone, no request (median of {rounds} alternating rounds)")
    for shape, make in (("records", records_answer), ("feed", feed_answer)):
        for mb in sizes:
            answer = make(mb)
            # Each round's body is put in native memory untimed, before ours.
            rows = [Row("ours", (lambda: probe.hold_body(answer), probe.decode_held), "none")]
            readers = [("json.loads", json.loads)]
            if have("orjson"):
                import orjson
                readers.append(("orjson.loads", orjson.loads))
            if have("msgspec"):
                import msgspec
                readers.append(("msgspec.json.decode", msgspec.json.decode))
            for name, loads in readers:
                for label, fn in collector_variants(name, loads):
                    rows.append(Row(label, lambda fn=fn: fn(answer)["result"], "none"))
            assert probe.decode_json(answer) == json.loads(answer)["result"]
            table(shape, rows, timed(rows, rounds, between=gc.collect), "ours", 1, len(answer))


SMALL_ANSWER = b'{"result":{"rows":[[1,2.5,"x"]]}}'


def case_small(wire, rounds, n=2000):
    _, loads = reader()
    body = request_body()
    base = wire.place("json", "small", SMALL_ANSWER)
    t = pipeline()
    config = VorlaConfig(url=base, auth_token="t")
    rows = [Row("execute", lambda: [t.execute(config=config) for _ in range(n)], wire.ours, "one")]
    for name, peer in peers(loads, wire.ca):
        rows.append(Row(name, lambda peer=peer: [peer(base, body) for _ in range(n)], peer.protocol))
    for row in rows:
        row.fn()  # connections made, code warmed
    print(f"\nsmall: {n:,} small requests on one thread, request body {len(body)} B "
          f"(requests per second, median of {rounds} rounds)")
    table("", rows, timed(rows, rounds), "execute", 1, len(SMALL_ANSWER), per_second=n)


def case_threads(wire, rounds, threads, per=500):
    _, loads = reader()
    body = request_body()
    base = wire.place("json", "small-threads", SMALL_ANSWER)
    shared = VorlaConfig(url=base, auth_token="t")
    own = [VorlaConfig(url=base, auth_token="t") for _ in range(threads)]
    own_peers = {name: [cls(loads, wire.ca) for _ in range(threads)] for name, cls in PEERS
                 if name in ("urllib3", "pycurl") and have(name)}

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

    rows = [Row("execute, shared VorlaConfig", ours(lambda i: shared), wire.ours, f"1 shared by {threads}"),
            Row("execute, VorlaConfig per thread", ours(lambda i: own[i]), wire.ours, f"{threads}, 1 per thread")]
    for name, clients in own_peers.items():
        rows.append(Row(f"{name}, a client per thread", theirs(clients), clients[0].protocol))
    for row in rows:
        row.fn()
    total = threads * per
    print(f"\nthreads: {threads} threads x {per} small requests, request body {len(body)} B "
          f"(requests per second, median of {rounds} rounds)")
    times = timed(rows, rounds)
    median = table("", rows, times, rows[0].name, threads, len(SMALL_ANSWER), per_second=total)
    # Each round times the two one after the other: the ratio within a round
    # keeps less of a busy machine's drift than the ratio of the medians.
    paired = [a / b for a, b in zip(times[rows[0].name], times[rows[1].name])]
    print(f"     shared / per thread (times, {wire.ours}, {threads} threads, {len(cpus_allowed())} CPUs): "
          f"medians {median[rows[0].name] / median[rows[1].name]:.2f}; round by round "
          f"{statistics.median(paired):.2f} (spread {min(paired):.2f}-{max(paired):.2f})")


def pin(cpus):
    """Every thread of this process, and those it starts later, on `cpus`.
    taskset fails when a thread ends while it goes through them (a name
    lookup's thread, say): then it is asked again."""
    command = ["taskset", "-a", "-p", "-c", ",".join(map(str, cpus)), str(os.getpid())]
    for _ in range(9):
        if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


PROTOCOLS = {"http1": False, "h2": True}  # name -> over TLS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--sizes", default="1,5,20,50,100", help="answer sizes in MB")
    parser.add_argument("--cases", default="large,convert,small,threads")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cores", default="1,2",
                        help="CPU counts the client runs on, one pass each; 'all': every CPU, nginx's too")
    parser.add_argument("--protocols", default="http1,h2",
                        help="http1: plain HTTP/1.1; h2: HTTP/2 over TLS (ours and pycurl)")
    parser.add_argument("--nginx-workers", type=int, default=4)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    cases = set(args.cases.split(","))
    allowed = cpus_allowed()
    counts = [len(allowed) if c == "all" else int(c) for c in args.cores.split(",")]
    protocols = args.protocols.split(",")
    if any(p not in PROTOCOLS for p in protocols):
        parser.error(f"--protocols: one or more of {', '.join(PROTOCOLS)}")
    if max(counts) > len(allowed):
        parser.error(f"--cores: {max(counts)} CPUs asked, {len(allowed)} available")
    pinned = [c for c in counts if c < len(allowed)]
    client = allowed[:max(pinned)] if pinned else allowed
    server = allowed[len(client):] or allowed
    print(f"{platform.python_implementation()} {platform.python_version()}; {os.cpu_count()} CPUs, "
          f"{len(allowed)} available; nginx: {args.nginx_workers} workers on CPUs {server}"
          f"{' (shared with the client)' if server == allowed else ''}")
    print(f"collector: {'enabled' if gc.isenabled() else 'disabled'}, gc.collect() untimed between "
          f"contenders; ours pauses it while it makes a large answer's objects: "
          f"{'yes (peers also shown with it paused around their loads)' if OURS_PAUSES_GC else 'no'}")
    if platform.python_implementation() == "PyPy":
        print("ours on PyPy: a large answer is checked on a second thread beside the interpreter's reader")
    tls = any(PROTOCOLS[p] for p in protocols)
    with Nginx(workers=args.nginx_workers, cpus=None if server == allowed else server, tls=tls) as nginx:
        if tls:
            # Read when each VorlaConfig's client is made, on its first execute.
            os.environ["SSL_CERT_FILE"] = nginx.ca_file
        for count in counts:
            pin(allowed[:count] if count < len(allowed) else allowed)
            where = "every CPU, nginx's too" if count == len(allowed) else "nginx on others"
            print(f"\n=== client process (ours and peers, every thread) pinned to {count} CPU(s): "
                  f"{cpus_allowed()} ({where})")
            if "convert" in cases:
                case_convert(sizes, args.rounds)
            for protocol in protocols:
                wire = Wire(nginx, PROTOCOLS[protocol])
                if "large" in cases:
                    case_large(wire, sizes, args.rounds)
                if "small" in cases:
                    case_small(wire, args.rounds)
                if "threads" in cases:
                    case_threads(wire, args.rounds, args.threads)


if __name__ == "__main__":
    main()
