"""Server, issuer and token-endpoint addresses: the address that is checked
is the address that is sent (the parsed form, never the raw text), and no
record, error text or repr shows the password of an address or breaks a line
with it."""
import base64
import json
import logging
import os
import re
import urllib.parse

import pytest

import _vorla_rs
from _vorla_rs import TableBuilder, VorlaConfig, sql_column
from stub_servers import EngineStub, Reply, StubServer, TokenEndpoint, json_reply
from test_execute import clean_environment, engine  # noqa: F401 (fixtures)

PATH = EngineStub.PATH
SECRET = "pw-S3CRET"
# How a misread address is refused: both readings, and the cure of each,
# for the character that ends the authority.
READINGS = {
    "password": "a {part} with an '@' after an empty port, or a password that begins with '{end}'; "
                "write the {part}'s '@' as %40, or percent-encode the password ('{end}' as {cure})",
    "user name": "a {part} with an '@' after the host, or a user name that holds '{end}'; "
                 "write the {part}'s '@' as %40, or percent-encode the user name ('{end}' as {cure})",
}
PARTS = {"/": ("path", "%2F"), "\\": ("path", "%5C"), "?": ("query", "%3F"), "#": ("fragment", "%23")}


def reading(kind, end):
    part, cure = PARTS[end]
    return READINGS[kind].format(part=part, end=end, cure=cure)


@pytest.fixture
def records(caplog):
    """Every record of the module, Debug included, as message texts."""
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs"):
        _vorla_rs.reset_rust_log_filter()
        yield lambda: [r.getMessage() for r in caplog.records]
    _vorla_rs.reset_rust_log_filter()


def builder():
    return TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")


def execute_failure(**kwargs):
    with pytest.raises(RuntimeError) as info:
        builder().execute(**kwargs)
    return str(info.value)


def serve_below(engine, prefix):
    engine.routes[prefix + PATH] = engine.routes[PATH]


@pytest.mark.parametrize("written, path", [
    # A blank in the path is sent encoded, as web clients send it.
    ("{base}/my path", "/my%20path" + PATH),
    # Tabs and newlines anywhere, and C0 controls and blanks in front, are
    # dropped.
    ("\x00\t {base}/ba\tse\r\n", "/base" + PATH),
    # The configured text's end is inside the request address, so what
    # would be trimmed at the end is encoded there.
    ("{base}/base \x1f", "/base%20%1F" + PATH),
    ("ht\ntp://127.0.0.1:{port}/x", "/x" + PATH),
    # Backslashes are slashes in http addresses.
    ("http:\\\\127.0.0.1:{port}\\ba\\se", "/ba/se" + PATH),
    # A NUL in the path is sent encoded: the rest of the address stays.
    ("{base}/base\x00", "/base%00" + PATH),
    # Dot segments are resolved before sending.
    ("{base}/a/../b/./c", "/b/c" + PATH),
])
def test_the_parsed_address_is_sent(engine, written, path):
    serve_below(engine, path[:-len(PATH)])
    url = written.format(base=engine.url(), port=engine.port)
    answer = builder().execute(config=VorlaConfig(url=url))
    assert answer["target"] == "t"
    [r] = engine.requests
    assert r.path == path


def test_the_url_override_is_parsed_too(engine):
    serve_below(engine, "/my%20path")
    builder().execute(config=VorlaConfig(url="http://127.0.0.1:9"), url=engine.url("/my path\n"))
    assert [r.path for r in engine.requests] == ["/my%20path" + PATH]


def test_nul_before_at_sign_never_reaches_another_host(engine):
    # The parser reads this as user "other.invalid%00" at 127.0.0.1: the
    # request goes there or nowhere, never to other.invalid.
    url = f"http://other.invalid\x00@127.0.0.1:{engine.port}/"
    config = VorlaConfig(url=url, auth_token="Bearer tok")
    try:
        builder().execute(config=config)
    except RuntimeError as e:
        text = str(e)
        assert "other.invalid%00@127.0.0.1" in text
        assert "resolve" not in text and "connect" not in text
        assert engine.requests == []
    else:
        [r] = engine.requests
        assert r.path == PATH and r.header("Authorization") == "Bearer tok"


def test_nul_in_the_host_is_refused_at_construction():
    with pytest.raises(ValueError, match="^Invalid API URL: invalid domain character$"):
        VorlaConfig(url="http://127.0.0.1\x00.example/")


def test_password_hidden_in_records_texts_and_repr_but_sent(engine, records):
    engine.answer = lambda r: json_reply({"error": "nope"}, 500)
    serve_below(engine, "/a%20b")
    url = f"http://user:{SECRET}@127.0.0.1:{engine.port}/a b"
    config = VorlaConfig(url=url)
    assert config.url == url
    assert repr(config).startswith(f"VorlaConfig(url='http://user:***@127.0.0.1:{engine.port}/a b', ")
    text = execute_failure(config=config)
    assert text.startswith("API request failed: API request failed with status 500")
    # On the wire the userinfo is what it always was.
    [r] = engine.requests
    assert r.path == "/a%20b" + PATH
    assert r.header("Authorization") == "Basic " + base64.b64encode(f"user:{SECRET}".encode()).decode()
    shown = f"http://user:***@127.0.0.1:{engine.port}/a%20b{PATH}"
    messages = records()
    assert f"Vorla API client created \u2014 server=http://user:***@127.0.0.1:{engine.port}/a b, " \
           "timeout=120s, auth=none" in messages
    assert f"POST {shown} \u2014 target=t, nodes=2, format=Json" in messages
    assert f"Response from {shown} \u2014 status=500 Internal Server Error" in messages
    assert any(m.startswith(f"API request failed \u2014 url={shown}, status=500") for m in messages)
    assert all(SECRET not in m for m in messages + [text, repr(config)])


def test_password_hidden_in_transport_failures(records):
    with StubServer() as closed:
        port = closed.port
    text = execute_failure(config=VorlaConfig(url=f"http://user:{SECRET}@127.0.0.1:{port}"))
    shown = f"http://user:***@127.0.0.1:{port}{PATH}"
    assert text.startswith("API request failed: Request failed: error trying to connect")
    assert text.endswith(f" for url ({shown})")
    messages = records()
    assert any(m.startswith(f"Request to {shown} failed: error trying to connect") for m in messages)
    assert all(SECRET not in m for m in messages + [text])


def test_unparsable_override_is_shown_without_password_or_line_break(records):
    text = execute_failure(config=VorlaConfig(url="http://127.0.0.1:9"),
                           url=f"http://user:{SECRET}@bad host/\r\nX-Injected: 1")
    shown = f"http://user:***@bad host/%0D%0AX-Injected: 1{PATH}"
    assert text == f"API request failed: Request failed: builder error: invalid domain character for url ({shown})"
    messages = records()
    assert f"Request to {shown} failed: builder error: invalid domain character for url ({shown})" in messages
    assert all(SECRET not in m and "\r" not in m and "\n" not in m for m in messages)


def test_line_breaks_in_a_configured_address_reach_no_record(engine, records):
    serve_below(engine, "/ab")
    config = VorlaConfig(url=engine.url("/a\r\nb"))
    builder().execute(config=config)
    assert [r.path for r in engine.requests] == ["/ab" + PATH]
    messages = records()
    assert f"POST {engine.url('/ab' + PATH)} \u2014 target=t, nodes=2, format=Json" \
        in messages
    assert any(m.startswith(f"Vorla API client created \u2014 server={engine.url('/a%0D%0Ab')}, ")
               for m in messages)
    assert all("\r" not in m and "\n" not in m for m in messages)


def test_issuer_and_token_endpoint_parsed_and_hidden(records):
    token = TokenEndpoint(client_id="cli")
    with StubServer({"/tok%20en": token, "/token": token}) as idp:
        # Discovery and token addresses are parsed: blanks reach the server
        # encoded, tabs and newlines not at all.
        idp.routes["/.well-known/openid-configuration"] = \
            lambda r: json_reply({"token_endpoint": idp.url("/tok en")})
        idp.routes["/is%20suer/.well-known/openid-configuration"] = \
            lambda r: json_reply({"token_endpoint": idp.url("/tok\ten")})
        with EngineStub() as engine:
            builder().execute(config=VorlaConfig(url=engine.url(), oauth_client_id="cli",
                                                 oauth_issuer=idp.url("\n")))
            builder().execute(config=VorlaConfig(url=engine.url(), oauth_client_id="cli",
                                                 oauth_issuer=f"http://u:{SECRET}@127.0.0.1:{idp.port}/is suer/"))
            assert [r.header("Authorization") for r in engine.requests] == [
                "Bearer issued-token-1", "Bearer issued-token-2"]
        assert [r.path for r in idp.requests] == [
            "/.well-known/openid-configuration", "/tok%20en",
            "/is%20suer/.well-known/openid-configuration", "/token"]
    # An issuer that cannot be reached is named without its password.
    with StubServer() as closed:
        port = closed.port
    text = execute_failure(config=VorlaConfig(url="http://127.0.0.1:9", oauth_client_id="cli",
                                              oauth_issuer=f"http://u:{SECRET}@127.0.0.1:{port}/x\r\n"))
    assert text.startswith("API request failed: OAuth token acquisition failed: OIDC discovery failed: "
                           f"failed to reach OIDC issuer at http://u:***@127.0.0.1:{port}/x/.well-known/"
                           "openid-configuration: error trying to connect")
    assert SECRET not in text and "\r" not in text and "\n" not in text
    assert all(SECRET not in m for m in records())


def test_tool_server_is_parsed_and_hidden_like_any_address(engine, records, tmp_path, monkeypatch):
    for name in [n for n in os.environ if n.upper().startswith("VORLA_API_")]:
        monkeypatch.delenv(name)
    monkeypatch.chdir(tmp_path)
    (tmp_path / ".dudezero").mkdir()
    (tmp_path / ".dudezero" / "config").write_text(
        "currentContext: prod\ncontexts:\n  prod:\n"
        f"    server: \"http://user:{SECRET}@127.0.0.1:{engine.port}/my path\\t\"\n")
    (tmp_path / ".dudezero" / "credentials").mkdir()
    (tmp_path / ".dudezero" / "credentials" / "prod").write_text("accessToken: stored\n")
    serve_below(engine, "/my%20path")
    config = VorlaConfig()
    assert config.url == f"http://user:{SECRET}@127.0.0.1:{engine.port}/my path\t"
    assert repr(config).startswith(f"VorlaConfig(url='http://user:***@127.0.0.1:{engine.port}/my path%09', ")
    builder().execute(config=config)
    assert [(r.path, r.header("Authorization")) for r in engine.requests] == [
        ("/my%20path" + PATH, "Bearer stored")]
    messages = records()
    assert f"POST http://user:***@127.0.0.1:{engine.port}/my%20path{PATH} \u2014 target=t, nodes=2, " \
           "format=Json" in messages
    assert all(SECRET not in m for m in messages)


# A raw password that begins with what ends an authority would be read as
# an empty port and a path: the request would go to a host named after the
# user. Such an address is refused before anything is sent, its password
# hidden, wherever it comes from.
@pytest.mark.parametrize("first", ["/", "?", "#", "\\"])
@pytest.mark.parametrize("where", ["argument", "environment", "override"])
def test_a_raw_password_the_parser_misreads_is_refused(engine, records, monkeypatch, first, where):
    password = first + SECRET
    url = f"http://alice:{password}@127.0.0.1:{engine.port}"
    shown = f"http://alice:***@127.0.0.1:{engine.port}"

    def why(address):
        return f"the address '{address}' reads two ways: {reading('password', first)}"
    if where == "override":
        text = execute_failure(config=VorlaConfig(url=engine.url()), url=url)
        assert text == f"API request failed: Request failed: builder error: {why(shown + PATH)} " \
                       f"for url ({shown}{PATH})"
    else:
        if where == "environment":
            monkeypatch.setenv("VORLA_API_URL", url)
        with pytest.raises(ValueError) as info:
            VorlaConfig(**({"url": url} if where == "argument" else {}))
        text = str(info.value)
        assert text == f"Invalid API URL: {why(shown)}"
    assert engine.requests == []
    assert all(SECRET not in m for m in records() + [text])


# However the address is spelt (without slashes, with a tab the parser drops,
# with a '/' typed in the user), a user name or password the parser would
# read as host and path is refused, its password hidden in every text.
@pytest.mark.parametrize("written, shown, part, end", [
    ("http:alice:/{pw}@127.0.0.1:{port}/", "http:***@127.0.0.1:{port}/", "password", "/"),
    ("http://\talice:/{pw}@127.0.0.1:{port}/", "http://%09alice:***@127.0.0.1:{port}/", "password", "/"),
    ("http://al/ice:{pw}@127.0.0.1:{port}/", "http://al/ice:***@127.0.0.1:{port}/", "user name", "/"),
    ("http://al?ice:{pw}@127.0.0.1:{port}/", "http://al?ice:***@127.0.0.1:{port}/", "user name", "?"),
    ("http://al#ice:{pw}@127.0.0.1:{port}/", "http://al#ice:***@127.0.0.1:{port}/", "user name", "#"),
    ("http://al\\ice:{pw}@127.0.0.1:{port}/", "http://al\\ice:***@127.0.0.1:{port}/", "user name", "\\"),
])
def test_every_spelling_of_a_misread_address_is_refused(engine, records, written, shown, part, end):
    url = written.format(pw=SECRET, port=engine.port)
    with pytest.raises(ValueError) as info:
        VorlaConfig(url=url)
    assert str(info.value) == f"Invalid API URL: the address '{shown.format(port=engine.port)}' reads two " \
                              f"ways: {reading(part, end)}"
    assert engine.requests == []
    assert all(SECRET not in m for m in records())


# An '@' in a path after a port cannot be told from the end of a password
# the parser reads as a port: all from the first ':' to the last '@' is
# shown hidden, and the request still goes to the path as typed.
@pytest.mark.parametrize("path, last", [("/v1/a@b", "b"), ("/v1/a@b:c@d", "d")])
@pytest.mark.parametrize("userinfo, user", [("", "127.0.0.1"), (f"user:{SECRET}@", "user")])
def test_an_at_in_a_path_after_a_port_is_shown_hidden(engine, records, path, last, userinfo, user):
    serve_below(engine, path)
    config = VorlaConfig(url=f"http://{userinfo}127.0.0.1:{engine.port}{path}")
    shown = f"http://{user}:***@{last}"
    assert repr(config).startswith(f"VorlaConfig(url='{shown}', ")
    builder().execute(config=config)
    assert [r.path for r in engine.requests] == [path + PATH]
    messages = records()
    assert any(m.startswith(f"Vorla API client created \u2014 server={shown}, ") for m in messages)
    assert f"POST {shown}{PATH} \u2014 target=t, nodes=2, format=Json" in messages
    assert all(SECRET not in m for m in messages)


# A raw password may hold more '/' after the first (base64 does): an empty
# port before a path with an '@' reads the same and is refused with the
# rest; a path of more parts after a port-less host stands, shown hidden
# from its ':' to its last '@' (it may be a user name with a '/').
@pytest.mark.parametrize("url, shown", [
    ("http://alice:/ab/cd@127.0.0.1:9/", None),
    ("http://127.0.0.1:/v1/users/me@example.com", None),
    ("http://127.0.0.1/v1/users:me@example.com", "http://127.0.0.1/v1/users:***@example.com"),
])
def test_an_empty_port_before_a_path_with_an_at_is_refused(url, shown):
    if shown is None:
        with pytest.raises(ValueError, match=r"^Invalid API URL: the address '.*\*\*\*@.*' reads two ways: a path "):
            VorlaConfig(url=url)
    else:
        assert repr(VorlaConfig(url=url)).startswith(f"VorlaConfig(url='{shown}', ")


# A server's error body that echoes the Authorization value, as JSON writers
# escape it or as it is percent-encoded, shows none of it.
@pytest.mark.parametrize("escape", [
    lambda text: json.dumps(text),
    lambda text: json.dumps(text).replace("/", "\\/"),
    lambda text: json.dumps(text).replace("<", "\\u003c").replace("&", "\\u0026"),
    # Java's writers escape '=' and '/'; any character may be escaped.
    lambda text: json.dumps(text).replace("/", "\\u002f").replace("+", "\\u002B").replace("Q", "\\u0051"),
    lambda text: '"' + urllib.parse.quote(text) + '"',
    lambda text: '"' + re.sub(r"%..", lambda m: m[0].lower(), urllib.parse.quote(text, safe="")) + '"',
], ids=["escaped", "escaped-slashes", "unicode-escapes", "any-escapes", "quoted", "quoted-lower-case"])
def test_escaped_echoes_of_the_authorization_are_hidden(engine, records, escape):
    token = 'Bearer eyJ0/Qx+Vb"Rw\\9K&z<'
    engine.answer = lambda r: Reply(401, '{"error": "refused ' + escape(r.header("Authorization"))[1:-1]
                                    + '"}', "application/json")
    text = execute_failure(config=VorlaConfig(url=engine.url(), auth_token=token))
    assert text == 'API request failed: API request failed with status 401 Unauthorized: {"error": "refused ***"}'
    assert [r.header("Authorization") for r in engine.requests] == [token]
    for m in records() + [text]:
        assert "Qx" not in m and "Rw" not in m, m


# A server may echo the token cut short: a long enough start of it is hidden.
def test_a_cut_echo_of_the_authorization_is_hidden(engine, records):
    token = "Bearer Zq9/xT=k4wR7-Mn2pLs8Vb"
    engine.answer = lambda r: Reply(401, '{"error": "refused ' + r.header("Authorization")[:20]
                                    .replace("=", "\\u003d") + '..."}', "application/json")
    text = execute_failure(config=VorlaConfig(url=engine.url(), auth_token=token))
    assert text == 'API request failed: API request failed with status 401 Unauthorized: ' \
                   '{"error": "refused Bearer ***..."}'
    for m in records() + [text]:
        assert "xT" not in m and "k4w" not in m, m


# However the Authorization value is spelt (no scheme, blanks after it, an
# auth-param), an echo of its credentials, whole, cut short or escaped as
# Java's writers escape them, shows none of them.
@pytest.mark.parametrize("spelling", ["Bearer {}", "Bearer  {}", "Bearer\t{}", "{}", "Token key={}"],
                         ids=["bearer", "two-blanks", "tab", "no-scheme", "auth-param"])
@pytest.mark.parametrize("echo", [
    lambda token: token,
    lambda token: token[:len(token) * 3 // 4] + "...",
    lambda token: token.replace("/", "\\u002f").replace("=", "\\u003d"),
    lambda token: token[:len(token) * 3 // 4].replace("/", "\\u002f").replace("=", "\\u003d") + "...",
], ids=["whole", "cut", "java", "java-cut"])
def test_echoes_of_the_credentials_are_hidden_however_the_value_is_spelt(engine, records, spelling, echo):
    token = "Zq9/xT=k4wR7+pL2mN8vB5cX1hJ6gF3dS0aQ/eY"
    value = spelling.format(token)
    engine.answer = lambda r: Reply(400, f"unknown credentials <{echo(token)}>", "text/plain")
    text = execute_failure(config=VorlaConfig(url=engine.url(), auth_token=value))
    assert [r.header("Authorization") for r in engine.requests] == [value]
    assert "unknown credentials <***" in text
    for m in records() + [text]:
        assert not any(token[i:i + 8] in m for i in range(len(token) - 7)), m


# Words of an error body that look like "user:…@host" without a scheme, with
# a '/', '?' or '#' before their ':' (an image reference, a path, a file's
# line), are no addresses: shown as written, beside a hidden token.
def test_words_that_are_no_addresses_are_shown_as_written(engine, records):
    words = ("registry.example/team/app:1.4@sha256:9f86d081 sales/2024:Q1@eu "
             "/var/log/app.log:12:ops@example.com users/alice:admin@tenant")
    token = "Bearer Zq9/xT=k4wR7-Mn2pLs8Vb"
    engine.answer = lambda r: Reply(400, f"refused {r.header('Authorization')}: {words}", "text/plain")
    text = execute_failure(config=VorlaConfig(url=engine.url(), auth_token=token))
    assert text == f"API request failed: API request failed with status 400 Bad Request: refused ***: {words}"
    assert any(words in m for m in records())
