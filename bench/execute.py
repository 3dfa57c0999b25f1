"""Time engine requests through `TableBuilder.execute` against peers, on one
local keep-alive engine stub (separate processes, so that the stub never
competes for this interpreter's lock).

    PYTHONPATH=build/release/python python bench/execute.py [--quick] [--rounds N] [--megabytes N]

Peers (install them only in a benchmark environment, never in
requirements-dev.txt): httpx, requests, orjson. Missing peers are skipped.
Cases, each the median of several rounds:
  1. a 50 MB JSON answer: execute vs httpx.post + orjson.loads (json.loads where
     orjson is missing, as on PyPy) (time and peak RSS, each contender in a fresh
     process);
  2. answer conversion alone (bytes -> Python objects): ours vs orjson.loads,
     json.loads (needs the test module _vorla_transport_probe);
  3. 2,000 small executes on one thread vs requests.Session and httpx.Client
     posting the same body;
  4. 8 threads x 250 small executes on one VorlaConfig vs 1 thread.
The stub's own ceiling is measured first with a raw socket client.
"""
import argparse
import json
import os
import platform
import resource
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import median_seconds  # noqa: E402

PATH = "/api/v1/calculate/single"


# -- the engine stub ----------------------------------------------------------

def serve(port_file, body_file, workers):
    """Keep-alive HTTP/1.1 answering every POST with the same body, in
    `workers` processes sharing one port."""
    with open(body_file, "rb") as f:
        body = f.read()
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    with open(port_file, "w") as f:
        f.write(str(listener.getsockname()[1]))
    for _ in range(workers - 1):
        if os.fork() == 0:
            break

    def connection(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                header, buf = buf.split(b"\r\n\r\n", 1)
                length = 0
                for line in header.split(b"\r\n"):
                    if line[:15].lower() == b"content-length:":
                        length = int(line[15:])
                while len(buf) < length:
                    chunk = conn.recv(max(65536, length - len(buf)))
                    if not chunk:
                        return
                    buf += chunk
                buf = buf[length:]
                conn.sendall(head + body)
        finally:
            conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=connection, args=(conn,), daemon=True).start()


class Stub:
    def __init__(self, body, workers=1, folder="/tmp"):
        self.body_file = os.path.join(folder, f"vorla-bench-body-{os.getpid()}-{len(body)}")
        self.port_file = self.body_file + ".port"
        with open(self.body_file, "wb") as f:
            f.write(body)
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.proc = subprocess.Popen([sys.executable, __file__, "--serve", self.port_file, self.body_file,
                                      str(workers)], start_new_session=True)
        while not os.path.exists(self.port_file) or not open(self.port_file).read():
            time.sleep(0.02)
        self.port = int(open(self.port_file).read())
        self.url = f"http://127.0.0.1:{self.port}"

    def close(self):
        os.killpg(self.proc.pid, 15)
        self.proc.wait()
        for f in (self.body_file, self.port_file):
            os.remove(f)


# -- helpers ------------------------------------------------------------------

def raw_ceiling(port, body, n):
    request = (f"POST {PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    start = time.perf_counter()
    for _ in range(n):
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, rest = data.split(b"\r\n\r\n", 1)
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0][15:])
        while len(rest) < length:
            rest += s.recv(65536)
    elapsed = time.perf_counter() - start
    s.close()
    return n / elapsed


def large_answer(megabytes):
    row = {"id": 123456, "name": "item name with some text", "price": 12.5, "tags": ["a", "b", "c"],
           "active": True, "parent": None}
    one = json.dumps(row, separators=(",", ":"))
    count = megabytes * 1_000_000 // (len(one) + 1)
    return ('{"result":[' + ",".join([one] * count) + "]}").encode()


def pipeline():
    from _vorla_rs import TableBuilder, sql_column
    return TableBuilder([sql_column("a", "Int", "v", "p_a"), sql_column("b", "Float", "v", "p_b")])


def request_body():
    from _vorla_rs import TableBuilder  # noqa: F401 (the body execute sends)
    t = pipeline()
    return json.dumps({"graph_nodes": json.loads(t.build_json()), "target_node_name": "t", "params": {}},
                      separators=(",", ":")).encode()


# -- case 1, in a fresh process per contender --------------------------------

def one_large(contender, url, rounds):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if contender == "ours":
        from _vorla_rs import VorlaConfig
        config = VorlaConfig(url=url, auth_token="t")
        t = pipeline()
        fn = lambda: t.execute(config=config)
    else:
        import httpx
        loads = __import__(contender).loads
        body = request_body()
        fn = lambda: loads(httpx.post(url + PATH, content=body, timeout=120,
                                      headers={"Content-Type": "application/json"}).content)
    seconds = median_seconds(fn, rounds)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(json.dumps({"seconds": seconds, "peak_kib": peak}))


def run_child(*args):
    out = subprocess.run([sys.executable, __file__, *args], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    return json.loads(out.stdout.strip().splitlines()[-1])


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer rounds and a 5 MB answer")
    parser.add_argument("--rounds", type=int, help="rounds per case (default 3 quick, 7 otherwise)")
    parser.add_argument("--megabytes", type=int, help="size of the large answer (default 5 quick, 50 otherwise)")
    args = parser.parse_args()
    rounds = args.rounds or (3 if args.quick else 7)
    megabytes = args.megabytes or (5 if args.quick else 50)
    print(f"{platform.python_implementation()} {platform.python_version()}, {os.cpu_count()} CPUs")

    # 1. large answer
    big = large_answer(megabytes)
    stub = Stub(big)
    try:
        print(f"\n1. {len(big) / 1e6:.0f} MB JSON answer (median of {rounds}; peak RSS growth)")
        ours = run_child("--large", "ours", stub.url, str(rounds))
        print(f"   execute              {ours['seconds'] * 1000:8.1f} ms  {ours['peak_kib'] / 1024:7.1f} MiB")
        # orjson has no PyPy build; there the standard json module is the fastest reader.
        reader = "orjson" if have("orjson") else "json"
        if have("httpx"):
            theirs = run_child("--large", reader, stub.url, str(rounds))
            label = f"httpx.post + {reader}"
            print(f"   {label:20} {theirs['seconds'] * 1000:8.1f} ms  "
                  f"{theirs['peak_kib'] / 1024:7.1f} MiB   ratio {ours['seconds'] / theirs['seconds']:.2f}x")
    finally:
        stub.close()

    # 2. conversion alone
    print(f"\n2. answer conversion alone, bytes -> Python ({len(big) / 1e6:.0f} MB, median of {rounds})")
    try:
        import _vorla_transport_probe as probe
        ours = median_seconds(lambda: probe.decode_json(big), rounds)
        print(f"   ours         {ours * 1000:8.1f} ms")
        std = median_seconds(lambda: json.loads(big), rounds)
        print(f"   json.loads   {std * 1000:8.1f} ms   ratio {ours / std:.2f}x")
        if have("orjson"):
            import orjson
            fast = median_seconds(lambda: orjson.loads(big), rounds)
            print(f"   orjson.loads {fast * 1000:8.1f} ms   ratio {ours / fast:.2f}x")
    except ImportError:
        print("   (skipped: build with -DVORLA_BUILD_PY_TEST_MODULES=ON for _vorla_transport_probe)")

    # 3 and 4. small executes
    small = b'{"result":{"rows":[[1,2.5,"x"]]}}'
    stub = Stub(small, workers=4)
    try:
        from _vorla_rs import VorlaConfig
        body = request_body()
        ceiling = raw_ceiling(stub.port, body, 5000)
        print(f"\n3. 2,000 small requests on one thread (stub ceiling with a raw client: {ceiling:,.0f}/s)")
        config = VorlaConfig(url=stub.url, auth_token="t")
        t = pipeline()
        t.execute(config=config)
        n = 2000
        ours = n / median_seconds(lambda: [t.execute(config=config) for _ in range(n)], rounds)
        print(f"   execute          {ours:9,.0f}/s")
        peers = []
        if have("requests"):
            import requests
            peers.append(("requests.Session", requests.Session().post, {"data": body}))
        if have("httpx"):
            import httpx
            peers.append(("httpx.Client", httpx.Client().post, {"content": body}))
        for name, post, payload in peers:
            call = lambda: post(stub.url + PATH, headers={"Content-Type": "application/json"}, **payload).json()
            call()
            theirs = n / median_seconds(lambda: [call() for _ in range(n)], rounds)
            print(f"   {name:16} {theirs:9,.0f}/s   ours {ours / theirs:.1f}x")

        print("\n4. 8 threads x 250 small executes on one VorlaConfig")

        def threaded(k, per):
            def work():
                builder = pipeline()
                for _ in range(per):
                    builder.execute(config=config)
            threads = [threading.Thread(target=work) for _ in range(k)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()

        one = 2000 / median_seconds(lambda: threaded(1, 2000), rounds)
        eight = 2000 / median_seconds(lambda: threaded(8, 250), rounds)
        print(f"   1 thread   {one:9,.0f}/s")
        print(f"   8 threads  {eight:9,.0f}/s   {eight / one:.1f}x")
    finally:
        stub.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) > 1 and sys.argv[1] == "--large":
        one_large(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
