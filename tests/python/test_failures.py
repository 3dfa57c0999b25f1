"""How failures reach Python: a platform that fails under the client (an
unreadable trust file, a client that cannot be built, memory), answers that
break off after their status, servers that answer nothing an HTTP client can
read, and error bodies far larger than any message should be."""
import logging
import socket
import threading

import pytest

import _vorla_config_probe as config_probe
import _vorla_kit_probe as kit
import _vorla_transport_probe as transport
import _vorla_rs
from _vorla_rs import VorlaConfig
from helpers import raises, run_python
from stub_servers import EngineStub, LocalCA, RawEngine, Reply, StubServer, stop_listening
# The execution tests' clean environment (no proxies, no extra trust, a
# home of its own), engine stub and builder.
from test_execute import builder, clean_environment, engine  # noqa: F401


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return LocalCA(tmp_path_factory.mktemp("ca"))


def failure(fn, *args, **kwargs):
    with pytest.raises(RuntimeError) as info:
        fn(*args, **kwargs)
    assert type(info.value) is RuntimeError
    return str(info.value)


# --- the platform under the client ------------------------------------------

@pytest.mark.parametrize("kind, exc, text", [
    ("memory", MemoryError, ""),
    ("length", MemoryError, ""),
    ("system", RuntimeError, "Too many open files"),
])
def test_platform_exceptions_are_ordinary_exceptions(kind, exc, text):
    raises(exc, text, kit.Probe().fail, kind)


def test_io_failure_is_a_runtime_error():
    text = failure(kit.Probe().fail, "io")
    assert text.startswith("basic_filebuf::underflow error reading the file")


def test_unreadable_extra_trust_is_a_missing_file(engine, ca, monkeypatch, tmp_path):
    with StubServer({"/echo": lambda r: Reply(200, "secure", "text/plain")}, tls=ca) as secure:
        outcomes = []
        for extra in (tmp_path / "missing.pem", tmp_path):  # a missing file, then a folder
            monkeypatch.setenv("SSL_CERT_FILE", str(extra))
            config = VorlaConfig(url=engine.url())
            for _ in range(2):
                assert builder().execute(config=config)["target"]
            client = transport.client(engine.url())
            outcomes.append(failure(transport.send, client, "GET", secure.url("/echo", "localhost"), [], ""))
        # Neither adds trust: each fails as an ordinary failure that says why.
        assert outcomes[0].startswith("error trying to connect: ")
        assert f"(SSL_CERT_FILE {tmp_path / 'missing.pem'} added no certificates: " in outcomes[0]
        assert f"(SSL_CERT_FILE {tmp_path} added no certificates: it is a folder)" in outcomes[1]
    assert len(engine.requests) == 4


TRUST_ADDING_NOTHING = [
    # how the file is made, why it adds nothing
    (lambda path: None, "No such file or directory"),
    (lambda path: path.mkdir(), "it is a folder"),
    (lambda path: path.write_bytes(b""), "it is empty"),
]


# SSL_CERT_FILE that adds nothing leaves the system's trust, and says so:
# a Warn record when the client is made, and the text of a failed
# verification, each naming the variable, the file and why. (A pipe that
# sends no end of file in time is an error of its own: test_pipe_reads.py.)
@pytest.mark.parametrize("make, why", TRUST_ADDING_NOTHING, ids=["missing", "folder", "empty"])
def test_trust_that_adds_nothing_is_named(ca, tmp_path, monkeypatch, caplog, make, why):
    extra = tmp_path / "extra.pem"
    make(extra)
    monkeypatch.setenv("SSL_CERT_FILE", str(extra))
    note = f"SSL_CERT_FILE {extra} added no certificates: {why}"
    table = builder().set_table_name("t")
    with EngineStub(tls=ca) as secure, caplog.at_level(logging.WARNING, logger="_vorla_rs"):
        _vorla_rs.reset_rust_log_filter()
        config = VorlaConfig(url=secure.url(host="localhost"), timeout_seconds=1)
        texts = [failure(table.execute, config=config) for _ in range(2)]
    warnings = [r.getMessage() for r in caplog.records if r.name == "_vorla_rs.api_client"]
    assert [w for w in warnings if not w.startswith("Request to ")] == [note]
    assert texts[1].startswith("API request failed: Request failed: error trying to connect: ")
    assert f"({note}) for url (" in texts[1]
    assert secure.requests == []


def test_unreadable_extra_trust_and_the_default_configuration(engine, tmp_path, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path))
    monkeypatch.setenv("VORLA_API_URL", engine.url())
    result = run_python("""
        from _vorla_rs import TableBuilder, VorlaConfig, sql_column
        t = TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")
        config = VorlaConfig()
        for c in (None, None, config, config):
            print(t.execute(config=c)["target"])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["t"] * 4
    assert len(engine.requests) == 4


@pytest.mark.parametrize("kind, exc, text", [
    ("refused", RuntimeError,
     "Failed to create API client: Failed to create HTTP client: libcurl could not start: refused by a test"),
    ("system", RuntimeError, "Failed to create API client: Failed to create HTTP client: Too many open files"),
    ("memory", MemoryError, ""),
])
def test_failed_client_build_is_tried_again(kind, exc, text):
    config = config_probe.VorlaConfig(url="http://127.0.0.1:9", auth_token="Bearer t")
    config_probe.fail_next_client_build(kind)
    raises(exc, text, config_probe.client_label, config)
    # Nothing was cached and nothing is broken: the next call builds the client.
    assert config_probe.client_label(config) == "static token"
    assert config_probe.client_label(config) == "static token"


# --- answers whose body fails after the status ------------------------------

def cut_short(status, extra_headers=b""):
    """Status and headers promise 100 bytes; 5 arrive, then the connection closes."""
    def serve(conn, number, head, body):
        conn.sendall(b"HTTP/1.1 %s\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n%s\r\nshort"
                     % (status, extra_headers))
        return False
    return serve


def bad_chunk(conn, number, head, body):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"5\r\nshort\r\nzz\r\n")
    return False


@pytest.mark.parametrize("serve, fmt, start", [
    (cut_short(b"200 OK"), "json", "Failed to parse JSON response: error reading response body: "),
    (bad_chunk, "json", "Failed to parse JSON response: error reading response body: "),
    (cut_short(b"200 OK"), "csv", "Failed to read response text: error reading response body: "),
    (cut_short(b"203 Non-Authoritative Information"), "table",
     "Failed to read response text: error reading response body: "),
    (cut_short(b"200 OK"), "parquet", "Failed to read response bytes: error reading response body: "),
    (bad_chunk, "parquet", "Failed to read response bytes: error reading response body: "),
])
def test_body_failing_after_a_success_status(serve, fmt, start):
    with RawEngine(serve) as raw:
        text = failure(builder().execute, config=VorlaConfig(url=raw.url()), output_format=fmt)
        assert text.startswith("API request failed: " + start)
        assert text.endswith(f" for url ({raw.url()}/api/v1/calculate/single)")
        assert "Request failed" not in text


@pytest.mark.parametrize("status, fmt", [
    (b"500 Internal Server Error", "json"),
    (b"500 Internal Server Error", "parquet"),
    (b"404 Not Found", "csv"),
])
def test_body_failing_after_a_refusing_status(status, fmt, caplog):
    phrase = status.decode()
    with RawEngine(cut_short(status)) as raw, caplog.at_level(logging.WARNING, logger="_vorla_rs"):
        import _vorla_rs
        _vorla_rs.reset_rust_log_filter()
        raises(RuntimeError, f"API request failed: API request failed with status {phrase}: Unknown error",
               builder().execute, config=VorlaConfig(url=raw.url()), output_format=fmt)
    url = raw.url() + "/api/v1/calculate/single"
    warnings = [r.getMessage() for r in caplog.records if r.name == "_vorla_rs.api_client"]
    assert warnings == [f"API request failed \u2014 url={url}, status={phrase}, body=Unknown error"]


# --- servers that give no readable answer ------------------------------------

def answering(raw_bytes):
    def serve(conn, number, head, body):
        if raw_bytes:
            conn.sendall(raw_bytes)
        return False
    return serve


class Immediate:
    """Sends `reply` on every connection as soon as it is accepted, reading
    nothing: a plain HTTP server's answer to a TLS greeting."""

    def __init__(self, reply):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(4)
        self.port = self._sock.getsockname()[1]

        def accept():
            while True:
                try:
                    conn, _ = self._sock.accept()
                except OSError:
                    return
                with conn:
                    conn.sendall(reply)
                    try:
                        conn.recv(65536)
                    except OSError:
                        pass
        self._thread = threading.Thread(target=accept, daemon=True)
        self._thread.start()

    def close(self):
        stop_listening(self._sock, self._thread)


def broken_server(kind):
    """(address, close) of a server that answers as `kind` says."""
    if kind == "refused":
        # Bound and never listening: connections are refused, and no one else
        # can take the port meanwhile.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/x", s.close
    if kind == "plain to TLS":
        s = Immediate(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return f"https://127.0.0.1:{s.port}/x", s.close
    replies = {
        "garbage": b"\x00\x01 garbage garbage\r\n\r\n",
        "HTTP/0.9": b"<html>an old answer</html>",
        "bad status line": b"HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n",
        "closed": b"",
    }
    if kind == "redirect to garbage":
        target = RawEngine(answering(replies["garbage"]))
        first = StubServer({"/x": lambda r: Reply(302, "", headers=[("Location", target.url() + "/y")])})

        def close():
            first.close()
            target.close()
        return first.url("/x"), close
    if kind == "redirect to ftp":
        first = StubServer({"/x": lambda r: Reply(302, "", headers=[("Location", "ftp://127.0.0.1/y")])})
        return first.url("/x"), first.close
    raw = RawEngine(answering(replies[kind]))
    return raw.url() + "/x", raw.close


@pytest.mark.parametrize("kind, start", [
    ("garbage", "invalid HTTP answer: "),
    ("HTTP/0.9", "invalid HTTP answer: "),
    ("bad status line", "invalid HTTP answer: "),
    ("closed", "connection closed without an answer: "),
    ("refused", "error trying to connect: "),
    ("plain to TLS", "error trying to connect: TLS handshake failed: "),
    ("redirect to garbage", "invalid HTTP answer: "),
    ("redirect to ftp", "error following redirect: URL scheme is not allowed: "),
])
def test_failures_are_described_as_what_happened(kind, start):
    url, close = broken_server(kind)
    try:
        text = failure(transport.send, transport.client("http://127.0.0.1:9", timeout_seconds=30), "GET",
                       url, [], "")
    finally:
        close()
    assert text.startswith(start)
    assert text.endswith(f" for url ({url})")
    if "redirect" not in start:
        assert "redirect" not in text


# --- error bodies of any size ------------------------------------------------

LIMIT = 8 * 1024


@pytest.mark.parametrize("body, content_type, shown", [
    # The limit falls inside a character of two, three or four bytes: the
    # character is left out whole.
    ("a" * (LIMIT - 1) + "\u00e9" + "b" * 3_000_000, "text/plain; charset=utf-8", "a" * (LIMIT - 1)),
    ("a" * (LIMIT - 2) + "\u20ac" + "b" * 3_000_000, "text/plain; charset=utf-8", "a" * (LIMIT - 2)),
    ("a" * (LIMIT - 1) + "\U0001f600" + "b" * 3_000_000, "text/plain", "a" * (LIMIT - 1)),
    ("a" * LIMIT + "\u00e9", "text/plain", "a" * LIMIT),
    # The limit counts the decoded text; the size, the bytes received.
    ("\u00e9" * 3_000_000, "text/plain; charset=ISO-8859-1", "\u00e9" * (LIMIT // 2)),
])
def test_large_error_bodies_are_cut(engine, caplog, body, content_type, shown):
    data = body.encode("latin-1" if "8859" in content_type else "utf-8")
    engine.answer = lambda r: Reply(500, data, content_type)
    with caplog.at_level(logging.WARNING, logger="_vorla_rs"):
        import _vorla_rs
        _vorla_rs.reset_rust_log_filter()
        text = failure(builder().execute, config=VorlaConfig(url=engine.url()))
    cut = shown + f"\u2026 ({len(data)} bytes in all)"
    assert text == "API request failed: API request failed with status 500 Internal Server Error: " + cut
    [warning] = [r.getMessage() for r in caplog.records if r.name == "_vorla_rs.api_client"]
    assert warning == f"API request failed \u2014 url={engine.url()}/api/v1/calculate/single, " \
                      f"status=500 Internal Server Error, body={cut}"


@pytest.mark.parametrize("body", ["a" * LIMIT, "a" * (LIMIT - 2) + "\u00e9", ""])
def test_error_bodies_within_the_limit_are_whole(engine, body):
    engine.answer = lambda r: Reply(503, body, "text/plain; charset=utf-8")
    raises(RuntimeError, "API request failed: API request failed with status 503 Service Unavailable: " + body,
           builder().execute, config=VorlaConfig(url=engine.url()))
