"""Local stand-ins for the services the engine client talks to, on 127.0.0.1
only: a recording HTTP(S) server with routes, a forward proxy, a test
certificate authority made with the openssl command-line tool, and HTTP/2
servers (nghttpd, and one on the pure-Python h2 package that refuses
streams). Otherwise standard library only, so that every interpreter runs
them."""
import http.server
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import threading
import time
import urllib.parse


class Recorded:
    """One request as the server saw it."""

    def __init__(self, method, path, headers, body, peer=None):
        self.method = method
        self.path = path
        self.headers = headers  # list of (name, value) in arrival order
        self.body = body
        self.peer = peer  # the client's (host, port): one per connection

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [n.lower() for n, _ in self.headers]

    def form(self):
        return urllib.parse.parse_qs(self.body.decode(), keep_blank_values=True)


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json", headers=()):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)


def json_reply(value, status=200):
    return Reply(status, json.dumps(value))


def stop_listening(sock, accepting):
    """Closes the listening `sock` once the thread `accepting` on it has
    ended. Closing alone neither wakes a thread blocked in accept(), which
    then keeps the socket listening on its port, nor stops one about to call
    accept() with the number, which would take a connection of the socket
    that gets the number next (a later test's server). A shut-down socket
    fails every accept() at once."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:  # never listened
        pass
    accepting.join(60)
    sock.close()
    assert not accepting.is_alive(), "a stub server's accept thread did not end"


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = Recorded(self.command, self.path, list(self.headers.items()), body, self.client_address)
        stub = self.server.stub
        with stub.lock:
            stub.requests.append(record)
            stub.connections.add(self.client_address)
        route = stub.routes.get(urllib.parse.urlsplit(self.path).path)
        reply = route(record) if route else Reply(404, "no such page", "text/plain")
        if stub.delay:
            time.sleep(stub.delay)
        self.send_response(reply.status)
        if reply.content_type is not None:
            self.send_header("Content-Type", reply.content_type)
        for name, value in reply.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        self.wfile.write(reply.body)

    do_GET = do_POST = do_PUT = _serve


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class StubServer:
    """A recording server on 127.0.0.1. `routes` maps a path to a function
    of the Recorded request returning a Reply."""

    def __init__(self, routes=None, tls=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.connections = set()
        self.lock = threading.Lock()
        self.delay = 0
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.stub = self
        if tls is not None:
            self._server.socket = tls.server_context().wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self.scheme = "https" if tls is not None else "http"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="", host="127.0.0.1"):
        return f"{self.scheme}://{host}:{self.port}{path}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TokenEndpoint:
    """A token endpoint: checks the form and the Basic credentials, counts
    calls and issues numbered tokens."""

    def __init__(self, client_id="cli", client_secret=None, expires_in=3600, refresh_token=None):
        self.client_id = client_id
        self.client_secret = client_secret
        self.expires_in = expires_in
        self.refresh_token = refresh_token
        self.calls = 0
        self.lock = threading.Lock()

    def _client_ok(self, record, form):
        import base64
        if self.client_secret is None:
            return form.get("client_id") == [self.client_id] and record.header("Authorization") is None
        expected = "Basic " + base64.b64encode(
            f"{urllib.parse.quote_plus(self.client_id)}:{urllib.parse.quote_plus(self.client_secret)}".encode()
        ).decode()
        return record.header("Authorization") == expected and "client_id" not in form

    def __call__(self, record):
        form = record.form()
        if (record.method != "POST"
                or record.header("Content-Type") != "application/x-www-form-urlencoded"
                or record.header("Accept") != "application/json"
                or not self._client_ok(record, form)
                or form.get("grant_type") not in (["client_credentials"], ["refresh_token"])):
            return json_reply({"error": "invalid_client"}, 401)
        with self.lock:
            self.calls += 1
            n = self.calls
        answer = {"access_token": f"issued-token-{n}", "token_type": "Bearer"}
        if self.expires_in is not None:
            answer["expires_in"] = self.expires_in
        if self.refresh_token is not None and form["grant_type"] == ["refresh_token"]:
            answer["refresh_token"] = self.refresh_token
        return json_reply(answer)


class LocalCA:
    """A certificate authority and a server certificate for localhost and
    127.0.0.1, made with the openssl command-line tool."""

    def __init__(self, folder):
        self.folder = str(folder)
        self.ca_cert = os.path.join(self.folder, "ca.pem")
        self.server_cert = os.path.join(self.folder, "server.pem")
        self.server_key = os.path.join(self.folder, "server.key")

        def run(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.folder)

        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=vorla test CA")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
        with open(os.path.join(self.folder, "san.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext")

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.server_cert, self.server_key)
        return ctx


class ForwardProxy:
    """An HTTP forward proxy: absolute-form requests and CONNECT tunnels.
    Records each target it was asked for, and the Proxy-Authorization
    values it was sent. `host` is a loopback address, "::1" for IPv6."""

    def __init__(self, host="127.0.0.1"):
        self.targets = []
        self.authorizations = []
        self._sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._closed = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        self._closed = True
        stop_listening(self._sock, self._thread)

    def _accept(self):
        while not self._closed:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read_head(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def _serve(self, conn):
        try:
            head, rest = self._read_head(conn)
            if head is None:
                return
            method, target, _ = head.split("\r\n")[0].split(" ", 2)
            self.targets.append((method, target))
            self.authorizations += [line.split(":", 1)[1].strip() for line in head.split("\r\n")[1:]
                                    if line.lower().startswith("proxy-authorization:")]
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)))
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                parts = urllib.parse.urlsplit(target)
                upstream = socket.create_connection((parts.hostname, parts.port or 80))
                path = parts.path + ("?" + parts.query if parts.query else "")
                lines = head.split("\r\n")
                lines[0] = f"{method} {path} HTTP/1.1"
                lines = [l for l in lines if not l.lower().startswith("proxy-")]
                upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + rest)
            self._pump(conn, upstream)
        except OSError:
            pass
        finally:
            conn.close()

    @staticmethod
    def _pump(a, b):
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 30)
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        finally:
            b.close()


def nghttpd_available():
    return shutil.which("nghttpd") is not None


class Http2Server:
    """nghttpd serving the files of `docroot` over TLS with HTTP/2 only."""

    def __init__(self, docroot, ca, log_path):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self._log = open(log_path, "w")
        self.log_path = log_path
        self._proc = subprocess.Popen(
            ["nghttpd", "-v", "-d", str(docroot), "--address=127.0.0.1", str(self.port),
             ca.server_key, ca.server_cert],
            stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.close()
        raise RuntimeError("nghttpd did not start")

    def url(self, path=""):
        return f"https://localhost:{self.port}{path}"

    def log(self):
        self._log.flush()
        with open(self.log_path) as f:
            return f.read()

    def close(self):
        self._proc.terminate()
        self._proc.wait(timeout=10)
        self._log.close()


class EngineStub(StubServer):
    """A calculation engine on 127.0.0.1: records each request and answers
    the single-calculation endpoint in the format the Accept header asks for.
    `answer` (a function of the Recorded request returning a Reply) replaces
    the default answers."""

    PATH = "/api/v1/calculate/single"

    def __init__(self, answer=None, tls=None):
        super().__init__({self.PATH: self._calculate}, tls=tls)
        self.answer = answer

    def _calculate(self, record):
        if self.answer is not None:
            return self.answer(record)
        try:
            request = json.loads(record.body)
        except ValueError:
            return Reply(400, "request body is not JSON", "text/plain")
        target = request.get("target_node_name")
        nodes = [n.get("name") for n in request.get("graph_nodes", [])]
        accept = record.header("Accept")
        if accept == "text/csv":
            return Reply(200, "target,nodes\n%s,%d\n" % (target, len(nodes)), "text/csv; charset=utf-8")
        if accept == "text/plain":
            return Reply(200, "| target | nodes |\n| %s | %d |\n" % (target, len(nodes)), "text/plain")
        if accept == "application/parquet":
            return Reply(200, b"PAR1" + target.encode() + b"PAR1", "application/octet-stream")
        return json_reply({"result": {"target": target, "nodes": nodes, "params": request.get("params")}})


def read_http_request(conn, buffered=b""):
    """One request with a Content-Length body from a raw socket: (head,
    body, rest), or None when the peer closed first."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return head.decode("latin-1"), rest[:length], rest[length:]


class LoopbackListener:
    """A listening socket on 127.0.0.1 whose connections, numbered from 1,
    are each served by `_connection(conn, number)` on a thread of its own."""

    def __init__(self):
        self.connections = 0
        self.lock = threading.Lock()
        self.closed = threading.Event()
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def close(self):
        self.closed.set()
        stop_listening(self._sock, self._thread)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while not self.closed.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=self._connection, args=(conn, number), daemon=True).start()


class Socks4Proxy(LoopbackListener):
    """A SOCKS4 proxy: CONNECT requests to IPv4 addresses, relayed. Records
    each (user id, host, port) it was asked for."""

    def __init__(self):
        self.requests = []
        super().__init__()

    def _connection(self, conn, number):
        try:
            head = b""
            while len(head) < 9 or not head[8:].count(b"\0"):
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            version, command, port = head[0], head[1], int.from_bytes(head[2:4], "big")
            host = socket.inet_ntoa(head[4:8])
            user_id, _, rest = head[8:].partition(b"\0")
            self.requests.append((user_id.decode("latin-1"), host, port))
            if version != 4 or command != 1:
                conn.sendall(b"\0\x5b" + bytes(6))
                return
            upstream = socket.create_connection((host, port))
            conn.sendall(b"\0\x5a" + bytes(6))
            if rest:
                upstream.sendall(rest)
            ForwardProxy._pump(conn, upstream)
        except OSError:
            pass
        finally:
            conn.close()


class RawEngine(LoopbackListener):
    """An engine on a raw socket for the answers a well-behaved server never
    gives. `serve(conn, number, head, body)` handles the number-th request
    (from 1) of a connection and returns False to close it; each request is
    recorded as (connection number, head, body)."""

    def __init__(self, serve):
        self.serve = serve
        self.requests = []
        super().__init__()

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _connection(self, conn, number):
        rest = b""
        count = 0
        try:
            while True:
                request = read_http_request(conn, rest)
                if request is None:
                    return
                head, body, rest = request
                count += 1
                with self.lock:
                    self.requests.append((number, head, body))
                if not self.serve(conn, count, head, body):
                    return
        except OSError:
            pass
        finally:
            conn.close()


def raw_json_answer(conn, value):
    body = json.dumps(value).encode()
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                 % (len(body), body))


def h2_available():
    try:
        import h2.connection  # noqa: F401
    except ImportError:
        return False
    return True


class RefusingHttp2Server(LoopbackListener):
    """An HTTP/2 server over TLS (ALPN h2 only) that resets the first
    `refuse` streams with REFUSED_STREAM, before reading their bodies, and
    answers every later one with a JSON echo of its number. Each stream is
    recorded as (connection number, stream id, path, outcome)."""

    def __init__(self, ca, refuse=1):
        import h2.config
        import h2.connection
        import h2.errors
        import h2.events
        self._h2 = (h2.config, h2.connection, h2.errors, h2.events)
        self.refuse = refuse
        self.streams = []
        self._context = ca.server_context()
        self._context.set_alpn_protocols(["h2"])
        super().__init__()

    def url(self, path=""):
        return f"https://localhost:{self.port}{path}"

    def _connection(self, raw, number):
        config, connection, errors, events = self._h2
        try:
            conn = self._context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            return
        h2c = connection.H2Connection(config=config.H2Configuration(client_side=False))
        h2c.initiate_connection()
        paths = {}
        refused = set()
        try:
            conn.sendall(h2c.data_to_send())
            while not self.closed.is_set():
                data = conn.recv(65536)
                if not data:
                    return
                for event in h2c.receive_data(data):
                    if isinstance(event, events.RequestReceived):
                        paths[event.stream_id] = dict(event.headers).get(b":path", b"").decode()
                        with self.lock:
                            refuse = self.refuse > 0
                            if refuse:
                                self.refuse -= 1
                            self.streams.append((number, event.stream_id, paths[event.stream_id],
                                                 "refused" if refuse else "answered"))
                        if refuse:
                            refused.add(event.stream_id)
                            h2c.reset_stream(event.stream_id, errors.ErrorCodes.REFUSED_STREAM)
                    elif isinstance(event, events.DataReceived):
                        h2c.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                    elif isinstance(event, events.StreamEnded) and event.stream_id not in refused:
                        body = json.dumps({"result": len(self.streams)}).encode()
                        h2c.send_headers(event.stream_id, [(":status", "200"),
                                                           ("content-type", "application/json"),
                                                           ("content-length", str(len(body)))])
                        h2c.send_data(event.stream_id, body, end_stream=True)
                conn.sendall(h2c.data_to_send())
        except Exception:  # a client gone mid-frame, or a frame h2 refuses
            return
        finally:
            conn.close()
