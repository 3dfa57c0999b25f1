"""The engine client's HTTP transport and Authorization resolution, against
local stub servers: token requests, discovery, TLS trust, proxies, redirects,
refused schemes and header values."""
import base64
import logging
import os
import re
import socket
import threading

import pytest

import _vorla_transport_probe as probe
from _vorla_rs import TableBuilder, VorlaConfig, reset_rust_log_filter, sql_column
from stub_servers import (ForwardProxy, Http2Server, RawEngine, RefusingHttp2Server, Reply, Socks4Proxy,
                          StubServer, LocalCA, TokenEndpoint, h2_available, json_reply, nghttpd_available)

PROXY_VARIABLES = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                   "all_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "REQUEST_METHOD"]


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path):
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    # No command-line tool files unless a test writes them.
    monkeypatch.setenv("HOME", str(tmp_path / "home"))


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return LocalCA(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def server():
    with StubServer({"/echo": lambda r: Reply(200, "ok", "text/plain")}) as s:
        yield s


def make_client(url="http://127.0.0.1:9", **settings):
    return probe.client(url, **settings)


def send(client, url, headers=(), body="", method="POST", timeout_seconds=None):
    return probe.send(client, method, url, list(headers), body, timeout_seconds)


def failure(fn, *args, **kwargs):
    with pytest.raises(RuntimeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


def test_request_carries_only_the_headers_asked_for(server):
    client = make_client()
    status, content_type, body = send(client, server.url("/echo"), [("Authorization", "Bearer t")],
                                      "x" * 2_000_000)
    assert (status, content_type, body) == (200, "text/plain", b"ok")
    [r] = server.requests
    assert r.header("Authorization") == "Bearer t"
    assert r.header("Content-Type") == "application/json"
    assert r.header("Accept") == "*/*"
    assert len(r.body) == 2_000_000
    # No Expect: 100-continue for a large body, no agent, no compression.
    assert sorted(r.header_names()) == ["accept", "authorization", "content-length", "content-type", "host"]


def test_connection_reused_by_one_client(server):
    client = make_client()
    for _ in range(5):
        send(client, server.url("/echo"))
    assert len(server.requests) == 5
    assert len(server.connections) == 1


@pytest.mark.parametrize("url, message", [
    ("file:///etc/passwd", "builder error: URL scheme is not allowed for url (file:///etc/passwd)"),
    ("ftp://127.0.0.1/x", "builder error: URL scheme is not allowed for url (ftp://127.0.0.1/x)"),
    ("127.0.0.1/echo", "builder error: relative URL without a base for url (127.0.0.1/echo)"),
])
def test_refused_addresses(url, message):
    assert failure(send, make_client(), url) == message


def test_redirect_to_another_scheme_is_not_followed(server, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("local file")
    server.routes["/away"] = lambda r: Reply(302, "", headers=[("Location", f"file://{secret}")])
    text = failure(send, make_client(), server.url("/away"), method="GET")
    assert text.startswith("error following redirect: URL scheme is not allowed")
    assert "local file" not in text


def test_redirect_to_another_host_drops_authorization():
    with StubServer({"/landing": lambda r: Reply(200, "landed", "text/plain")}) as other, \
            StubServer() as first:
        first.routes["/go"] = lambda r: Reply(307, "", headers=[("Location", other.url("/landing", "localhost"))])
        first.routes["/same"] = lambda r: Reply(307, "", headers=[("Location", first.url("/landing2"))])
        first.routes["/landing2"] = lambda r: Reply(200, "here", "text/plain")
        client = make_client()
        assert send(client, first.url("/go"), [("Authorization", "Bearer secret")])[2] == b"landed"
        assert other.requests[0].header("Authorization") is None
        assert send(client, first.url("/same"), [("Authorization", "Bearer secret")])[2] == b"here"
        assert first.requests[-1].header("Authorization") == "Bearer secret"


@pytest.mark.parametrize("value", ["a\r\nX-Injected: 1", "a\nb", "nul\0", "del\x7f"])
def test_header_injection_reaches_nothing(server, value):
    client = make_client()
    assert failure(send, client, server.url("/echo"), [("x-tenant-id", value)]).startswith(
        "builder error: failed to parse header value")
    assert failure(probe.resolve_auth, client, value) == \
        "Invalid auth token override: failed to parse header value"
    static = make_client(auth_token=value)
    assert failure(probe.resolve_auth, static) == "Invalid auth token: failed to parse header value"
    assert server.requests == []


def test_timeouts(server):
    client = make_client(timeout_seconds=0)
    # Zero means no time at all: nothing is sent.
    assert failure(send, client, server.url("/echo")) == f"operation timed out for url ({server.url('/echo')})"
    assert server.requests == []
    server.delay = 1.5
    assert failure(send, client, server.url("/echo"), timeout_seconds=1).startswith("operation timed out")
    # The largest limit does not wrap around to a small one.
    server.delay = 0
    assert send(make_client(timeout_seconds=2**64 - 1), server.url("/echo"))[0] == 200


def test_tls_trust_needs_the_test_ca(ca, monkeypatch):
    with StubServer({"/echo": lambda r: Reply(200, "secure", "text/plain")}, tls=ca) as s:
        text = failure(send, make_client(), s.url("/echo", "localhost"))
        assert text.startswith("error trying to connect")
        monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
        client = make_client()
        assert send(client, s.url("/echo", "localhost"))[2] == b"secure"
        assert send(client, s.url("/echo", "127.0.0.1"))[2] == b"secure"
        assert len(s.requests) == 2


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"])
def test_proxy_from_either_letter_case(server, monkeypatch, variable):
    proxy = ForwardProxy()
    try:
        monkeypatch.setenv(variable, proxy.url())
        assert send(make_client(), server.url("/echo", "localhost"))[2] == b"ok"
        assert proxy.targets == [("POST", server.url("/echo", "localhost"))]
        for no_proxy in ["NO_PROXY", "no_proxy"]:
            monkeypatch.setenv(no_proxy, "localhost")
            assert send(make_client(), server.url("/echo", "localhost"))[2] == b"ok"
            monkeypatch.delenv(no_proxy)
        assert len(proxy.targets) == 1
        assert len(server.requests) == 3
    finally:
        proxy.close()


def test_https_through_proxy_tunnel(ca, monkeypatch):
    proxy = ForwardProxy()
    try:
        with StubServer({"/echo": lambda r: Reply(200, "tunnelled", "text/plain")}, tls=ca) as s:
            monkeypatch.setenv("HTTPS_PROXY", proxy.url())
            monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
            assert send(make_client(), s.url("/echo", "localhost"))[2] == b"tunnelled"
            assert proxy.targets == [("CONNECT", f"localhost:{s.port}")]
    finally:
        proxy.close()


# Proxy forms libcurl reads as meant go on with a password in them:
# "socks://" is its SOCKS4, and an IPv6 proxy may name its interface.
@pytest.mark.parametrize("scheme", ["socks", "SOCKS4"])
def test_socks4_proxy_with_a_password(server, monkeypatch, scheme):
    with Socks4Proxy() as proxy:
        monkeypatch.setenv("HTTP_PROXY", f"{scheme}://alice:S3cret@127.0.0.1:{proxy.port}")
        assert send(make_client(), server.url("/echo"))[2] == b"ok"
        # SOCKS4 carries a user id, no password.
        assert proxy.requests == [("alice", "127.0.0.1", server.port)]
        assert len(server.requests) == 1


def test_ipv6_proxy_with_a_zone_id(server, monkeypatch):
    # PyPy's socket module has no if_nameindex().
    names = [name for _, name in socket.if_nameindex()] if hasattr(socket, "if_nameindex") \
        else os.listdir("/sys/class/net") if os.path.isdir("/sys/class/net") else []
    loopback = [name for name in names if name.startswith("lo")]
    try:
        proxy = ForwardProxy("::1")
    except OSError:
        proxy = None
    if proxy is None or not loopback:
        pytest.skip("no IPv6 loopback interface")
    try:
        monkeypatch.setenv("HTTP_PROXY", f"http://alice:S3cret@[::1%25{loopback[0]}]:{proxy.port}")
        assert send(make_client(), server.url("/echo"))[2] == b"ok"
        assert proxy.targets == [("POST", server.url("/echo"))]
        assert proxy.authorizations == ["Basic " + base64.b64encode(b"alice:S3cret").decode()]
    finally:
        proxy.close()


# libcurl quotes a proxy address it refuses whole, password and all.
@pytest.mark.parametrize("variable, proxy", [
    ("HTTPS_PROXY", "http://u:pw-secret@[::1"),
    ("HTTPS_PROXY", "http://u:pw-secret@127.0.0.1:99999"),
    ("https_proxy", "http://u:pw@secret@127.0.0.1:8080"),
    ("ALL_PROXY", "ftp://u:pw-secret@127.0.0.1:21"),
    ("HTTPS_PROXY", "http://u:pw-secret@local host:8080"),
], ids=["unclosed-bracket", "port-99999", "unencoded-at", "ftp-proxy", "blank-in-host"])
def test_no_password_in_failure_texts(monkeypatch, caplog, variable, proxy):
    monkeypatch.setenv(variable, proxy)
    config = VorlaConfig(url="https://user:server-secret@127.0.0.1:9")
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs"):
        reset_rust_log_filter()
        with pytest.raises(RuntimeError) as failed:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(config=config)
    # libcurl's own text went through, its quote of the address masked.
    assert str(failed.value).startswith("API request failed: Request failed: error trying to connect: ")
    assert "u:***@" in str(failed.value)
    records = [r.getMessage() for r in caplog.records]
    assert any(r.startswith("Request to https://user:***@127.0.0.1:9/") for r in records)
    for text in [str(failed.value)] + records:
        assert "secret" not in text


def failure_texts(config, caplog):
    """The exception and every record of one failing execute."""
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs"):
        reset_rust_log_filter()
        with pytest.raises(RuntimeError) as failed:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(config=config)
    texts = [str(failed.value)] + [r.getMessage() for r in caplog.records]
    caplog.clear()
    # libcurl's texts tell how long a connect took.
    return [re.sub(r"after \d+ ms", "after N ms", text) for text in texts]


# Passwords pasted raw, as generated and base64 passwords come, with what
# ends an address early in them; a long user name puts the password across
# the 255-byte cut of libcurl's texts. Where NO_PROXY names an address
# range, libcurl judges the proxy itself and quotes it.
@pytest.mark.parametrize("spelling", [
    "http://alice:{}@127.0.0.1:9", "alice:{}@127.0.0.1:9", "http://alice:{}@127.0.0.1:99999",
    "http://" + "n" * 210 + ":{}@127.0.0.1:99999", "n" * 217 + ":{}@127.0.0.1:99999",
], ids=["raw", "scheme-less", "bad-port", "cut", "cut-scheme-less"])
@pytest.mark.parametrize("special", ["/", "#", "?", "\\", "@"])
@pytest.mark.parametrize("no_proxy", ["", "192.0.2.0/24"])
def test_no_part_of_a_raw_password_in_failure_texts(monkeypatch, caplog, spelling, special, no_proxy):
    if no_proxy:
        monkeypatch.setenv("NO_PROXY", no_proxy)
    seen = []
    for password in ["Qz9Kx" + special + "Wv7Jm-5Tb", "aB1cD" + special + "eF3gH-4iJ"]:
        monkeypatch.setenv("HTTPS_PROXY", spelling.format(password))
        texts = failure_texts(VorlaConfig(url="https://127.0.0.1:9"), caplog)
        assert texts[0].startswith("API request failed: Request failed: error trying to connect: ")
        for text in texts:
            for i in range(len(password) - 2):
                assert password[i:i + 3] not in text, text
        seen.append(texts)
    # Two passwords of one length give the same texts.
    assert seen[0] == seen[1]


def test_cgi_ignores_upper_case_http_proxy(server, monkeypatch):
    monkeypatch.setenv("REQUEST_METHOD", "GET")
    monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:9")  # would fail if used
    assert send(make_client(), server.url("/echo"))[2] == b"ok"


# Authorization -------------------------------------------------------------

@pytest.fixture
def idp():
    token = TokenEndpoint(client_id="cli")
    with StubServer({"/token": token}) as s:
        s.token = token
        yield s


def test_static_and_override():
    client = make_client(auth_token="Token static")
    assert probe.label(client) == "static token"
    assert probe.resolve_auth(client) == "Token static"
    assert probe.resolve_auth(client, "Bearer call") == "Bearer call"
    assert probe.resolve_auth(client, "") == ""
    none = make_client()
    assert probe.label(none) == "none"
    assert probe.resolve_auth(none) is None


def test_oauth_client_credentials_cached_across_threads(idp):
    client = make_client(oauth_client_id="cli", oauth_token_endpoint=idp.url("/token"))
    assert probe.label(client) == "OAuth"
    results = []
    threads = [threading.Thread(target=lambda: results.append(probe.resolve_auth(client))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == ["Bearer issued-token-1"] * 4
    assert idp.token.calls == 1
    assert idp.requests[0].form() == {"grant_type": ["client_credentials"], "client_id": ["cli"]}


def test_oauth_basic_credentials_and_scopes(idp):
    idp.token.client_secret = "s3cr&t"
    client = make_client(oauth_client_id="cli", oauth_client_secret="s3cr&t", oauth_scopes=["a", "b"],
                         oauth_token_endpoint=idp.url("/token"))
    assert probe.resolve_auth(client) == "Bearer issued-token-1"
    assert idp.requests[0].form() == {"grant_type": ["client_credentials"], "scope": ["a b"]}


def test_oauth_token_without_margin_is_requested_again(idp):
    idp.token.expires_in = 20
    client = make_client(oauth_client_id="cli", oauth_token_endpoint=idp.url("/token"))
    assert probe.resolve_auth(client) == "Bearer issued-token-1"
    assert probe.resolve_auth(client) == "Bearer issued-token-2"


@pytest.mark.parametrize("issuer_path", ["/realm", "/realm///"])
def test_discovery(idp, issuer_path):
    idp.routes["/realm/.well-known/openid-configuration"] = \
        lambda r: json_reply({"token_endpoint": idp.url("/token")}, 404)
    client = make_client(oauth_client_id="cli", oauth_issuer=idp.url(issuer_path))
    assert probe.resolve_auth(client) == "Bearer issued-token-1"
    discovery = idp.requests[0]
    assert (discovery.method, discovery.path) == ("GET", "/realm/.well-known/openid-configuration")
    assert discovery.header("Content-Type") == "application/json"


@pytest.mark.parametrize("document, message", [
    ({"token_endpoint": 5}, "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"),
    ({"token_endpoint": "file:///etc/passwd"},
     "OAuth token acquisition failed: Failed fetching token: Request failed: builder error: URL scheme is "
     "not allowed for url (file:///etc/passwd)"),
])
def test_discovery_refusals(idp, document, message):
    idp.routes["/.well-known/openid-configuration"] = lambda r: json_reply(document)
    client = make_client(oauth_client_id="cli", oauth_issuer=idp.url())
    text = failure(probe.resolve_auth, client)
    assert text == message if message.startswith("OAuth") else text == "OAuth token acquisition failed: " + message
    assert [r.path for r in idp.requests] == ["/.well-known/openid-configuration"]


def test_oauth_without_endpoints():
    client = make_client(oauth_client_id="cli")
    assert failure(probe.resolve_auth, client) == (
        "OAuth token acquisition failed: No token endpoint configured: set token_endpoint, issuer, "
        "or authorize_endpoint")


def test_no_issued_secret_in_log_records(idp, caplog):
    idp.token.client_secret = "the-client-secret"
    client = make_client(oauth_client_id="cli", oauth_client_secret="the-client-secret",
                         oauth_token_endpoint=idp.url("/token"))
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(client) == "Bearer issued-token-1"
        failure(probe.resolve_auth, make_client(oauth_client_id="cli", oauth_client_secret="the-client-secret",
                                                oauth_token_endpoint=idp.url("/missing")))
    for record in caplog.records:
        text = record.getMessage()
        assert "issued-token" not in text and "the-client-secret" not in text


# A server's error text is its own, but where it echoes the credentials it
# was sent, they are masked: in the exception and in the record, also where
# the body is cut at its 8 KiB limit inside the echoed value.
@pytest.mark.parametrize("padding", [0, 8192 - 34], ids=["whole", "across-the-cut"])
def test_error_body_echoing_the_authorization_is_masked(caplog, padding):
    token = "eyJhbGciOi.echoed-access-token.c2lnbmF0dXJl"

    def echo(record):
        return Reply(401, "x" * padding + "bad credentials: " + record.header("Authorization"), "text/plain")

    with StubServer({"/api/v1/calculate/single": echo}) as s:
        config = VorlaConfig(url=s.url(), auth_token="Bearer " + token)
        texts = failure_texts(config, caplog)
    assert texts[0].startswith("API request failed: API request failed with status 401 Unauthorized: ")
    assert any(t.startswith("API request failed \u2014 url=") for t in texts[1:])
    for text in texts:
        for i in range(len(token) - 5):
            assert token[i:i + 6] not in text, text
    if not padding:
        assert texts[0].endswith(": bad credentials: ***")


def test_token_endpoint_error_echoing_the_client_credentials_is_masked(idp):
    import base64
    secret = "the-client-secret-42"
    basic = base64.b64encode(b"cli:" + secret.encode()).decode()
    idp.routes["/token"] = lambda r: json_reply({
        "error": "invalid_client",
        "error_description": f"secret {secret} in {r.header('Authorization')} refused"}, 401)
    client = make_client(oauth_client_id="cli", oauth_client_secret=secret,
                         oauth_token_endpoint=idp.url("/token"))
    assert failure(probe.resolve_auth, client) == (
        "OAuth token acquisition failed: Failed fetching token: Server returned error response: "
        "invalid_client: secret *** in *** refused")
    assert [r.header("Authorization") for r in idp.requests] == ["Basic " + basic]


# A stream the server refused was not processed (RFC 9113, 8.7): it is sent
# once more on a new stream, and a second refusal fails the request.
@pytest.mark.skipif(not h2_available(), reason="the h2 package (requirements-dev.txt) is not installed")
@pytest.mark.parametrize("refused", [1, 2])
@pytest.mark.parametrize("method", ["POST", "GET"])
def test_refused_http2_stream_is_sent_once_more(ca, monkeypatch, method, refused):
    monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
    with RefusingHttp2Server(ca, refuse=refused) as h2:
        client = make_client()
        if refused == 1:
            assert send(client, h2.url("/answer"), body="{}", method=method) == \
                (200, "application/json", b'{"result": 2}')
        else:
            assert failure(send, client, h2.url("/answer"), body="{}", method=method) == \
                f"HTTP/2 error: the server refused the stream for url ({h2.url('/answer')})"
        outcomes = ["refused"] * refused + (["answered"] if refused == 1 else [])
        assert [(path, outcome) for _, _, path, outcome in h2.streams] == [("/answer", o) for o in outcomes]


# A stream refused on a connection in use since an earlier request cannot
# be told from a connection that died after the request went out: a POST
# fails, a GET goes again on a new connection. Nothing of it is left for the
# client's later requests: a POST whose new connection closes unanswered
# reaches its server once.
@pytest.mark.skipif(not h2_available(), reason="the h2 package (requirements-dev.txt) is not installed")
@pytest.mark.parametrize("method", ["POST", "GET"])
def test_a_refused_stream_leaves_nothing_for_later_requests(ca, monkeypatch, method):
    monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
    with RefusingHttp2Server(ca, refuse=0) as h2, RawEngine(lambda *request: False) as engine:
        client = make_client()
        assert send(client, h2.url("/first"), body="{}") == (200, "application/json", b'{"result": 1}')
        with h2.lock:
            h2.refuse = 1
        if method == "POST":
            assert failure(send, client, h2.url("/refused"), body="{}") == \
                f"error sending request: connection closed before an answer arrived for url ({h2.url('/refused')})"
            assert [(c, path, o) for c, _, path, o in h2.streams] == [(1, "/first", "answered"),
                                                                      (1, "/refused", "refused")]
        else:
            assert send(client, h2.url("/refused"), method="GET")[0] == 200
            assert [(c, path, o) for c, _, path, o in h2.streams] == [(1, "/first", "answered"),
                                                                      (1, "/refused", "refused"),
                                                                      (2, "/refused", "answered")]
        assert failure(send, client, engine.url() + "/unanswered", body='{"once": 1}').startswith(
            "connection closed without an answer: ")
        assert [body for _, _, body in engine.requests] == [b'{"once": 1}']


@pytest.mark.skipif(not nghttpd_available(), reason="nghttpd (Debian nghttp2-server) is not installed")
def test_http2_over_tls(ca, idp, tmp_path, monkeypatch):
    docroot = tmp_path / "docroot"
    (docroot / ".well-known").mkdir(parents=True)
    (docroot / ".well-known" / "openid-configuration").write_text(f'{{"token_endpoint": "{idp.url("/token")}"}}')
    h2 = Http2Server(docroot, ca, str(tmp_path / "nghttpd.log"))
    try:
        monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
        client = make_client(oauth_client_id="cli", oauth_issuer=h2.url())
        # nghttpd speaks nothing but HTTP/2: the discovery went over it.
        assert probe.resolve_auth(client) == "Bearer issued-token-1"
        assert ":path: /.well-known/openid-configuration" in h2.log()
    finally:
        h2.close()


@pytest.mark.skipif(not nghttpd_available(), reason="nghttpd (Debian nghttp2-server) is not installed")
def test_http2_bodies_arrive_whole_on_one_connection(ca, tmp_path, monkeypatch):
    docroot = tmp_path / "docroot"
    docroot.mkdir()
    (docroot / "answer").write_text('{"ok": 1}')
    h2 = Http2Server(docroot, ca, str(tmp_path / "nghttpd.log"))
    try:
        monkeypatch.setenv("SSL_CERT_FILE", ca.ca_cert)
        client = make_client()
        bodies = ["x" * 100000, "y" * 70001]
        for body in bodies:
            assert send(client, h2.url("/answer"), body=body) == (200, None, b'{"ok": 1}')
        log = h2.log()
    finally:
        h2.close()
    # Stream by stream, every byte of each body, all on one connection.
    totals = {}
    for connection, length, stream in re.findall(
            r"\[id=(\d+)\][^\n]*recv DATA frame <length=(\d+), flags=0x0\d, stream_id=(\d+)>", log):
        key = (connection, int(stream))
        totals[key] = totals.get(key, 0) + int(length)
    assert [totals[k] for k in sorted(totals, key=lambda k: k[1])] == [len(b) for b in bodies]
    assert len({connection for connection, _ in totals}) == 1
