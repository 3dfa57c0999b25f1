"""Every typed form of an address with a password, against every text that
can show it: repr(VorlaConfig), the exception, the records (Warn included)
and libcurl's texts quoted in them. Whatever the parser made of it (a port,
a path, a host), nothing typed between the first ':' after the scheme (or
the start, for a proxy without one) and the last '@' shows."""
import logging
import os

import pytest

import _vorla_rs
from _vorla_rs import TableBuilder, VorlaConfig, sql_column

# The password's pieces: none of their three-character parts is in any
# text the library writes of its own.
PIECES = ["Qz9Kx", "Wv7Jm"]
# Every reserved character, and those that end an address for a parser.
RESERVED = ":/?#[]@!$&'()*+,;=\\% "
# A port nothing listens on (the discard port), so every call fails fast
# and says where it went.
PORT = 9

ENGINE_FORMS = {
    **{f"reserved-{ord(c):02x}": f"http://alice:Qz9Kx{c}Wv7Jm@127.0.0.1:{PORT}/" for c in RESERVED},
    # Read as a port: the request goes to the user as a host.
    "port": f"http://localhost:6/Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "port-query": f"http://localhost:6?Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "port-fragment": f"http://localhost:6#Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "port-tab": f"http://\tlocalhost:6/Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "port-no-slashes": f"http:localhost:6/Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    # Cut short by a later '/', '\\', '?' or '#': the rest read as host and path.
    **{f"host-{ord(c):02x}": f"http://alice:Qz9Kx@localhost:{PORT}{c}Wv7Jm@127.0.0.1:{PORT}/" for c in "/\\?#"},
    # Refused: read as a path after an empty port, or after a user's '/'.
    "refused-password": f"http://alice:/Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "refused-user": f"http://al/ice:Qz9Kx-Wv7Jm@127.0.0.1:{PORT}/",
    "refused-path": "https://engine.example/run:Qz9Kx-Wv7Jm@x",
    # An '@' in a path after a port: shown hidden, as it may be a password.
    "path-at": f"http://127.0.0.1:{PORT}/Qz9Kx/Wv7Jm@x",
    # A user typed raw with a '/', '?' or '#' in it, read as a path, a query
    # or a fragment (no port before it: these go through REFUSING_PROXY).
    "user-path": "http://engine.invalid/v1/a:Qz9Kx-Wv7Jm@c",
    "user-path-query": "https://engine.invalid/v1/ns:Qz9Kx-Wv7Jm@x?y",
    "user-query": "https://engine.invalid/x?u=a:Qz9Kx-Wv7Jm@c",
    "user-fragment": "http://engine.invalid/x#a:Qz9Kx/Wv7Jm@c",
    # Sent without the default port, and so without the first ':'.
    "user-default-port": "http://engine.invalid:80/a:Qz9Kx-Wv7Jm@c",
    # Sent without the path's part that holds the last '@' (dot segments).
    **{f"dots-{i}": f"http://localhost:6/x@Qz9Kx/Wv7Jm@127.0.0.1:{PORT}/{dots}"
       for i, dots in enumerate(["..", "%2e%2E"])},
}

PROXY_FORMS = {
    "typed": f"http://spec:Qz@9K/x?Wv#7%:J \u00e9~Wv7Jm@127.0.0.1:{PORT}",
    **{f"reserved-{ord(c):02x}": f"http://alice:Qz9Kx{c}Wv7Jm@127.0.0.1:{PORT}" for c in RESERVED},
    **{f"scheme-less-{ord(c):02x}": f"alice:Qz9Kx{c}Wv7Jm@127.0.0.1:{PORT}" for c in RESERVED},
    "port": f"http://localhost:6/Qz9Kx-Wv7Jm@127.0.0.1:{PORT}",
    "port-query": f"http://localhost:6?Qz9Kx-Wv7Jm@127.0.0.1:{PORT}",
    # Cut short by a later '/', '\\', '?' or '#': the rest read as host and path.
    **{f"host-{ord(c):02x}": f"http://alice:Qz9Kx@localhost:{PORT}{c}Wv7Jm@127.0.0.1:{PORT}" for c in "/\\?#"},
    # libcurl cuts its texts at 255 bytes, here inside the password.
    **{f"cut-{ord(c):02x}": "http://" + "n" * 210 + f":Qz9Kx{c}Wv7Jm@127.0.0.1:99999" for c in "/@"},
    **{f"cut-scheme-less-{ord(c):02x}": "n" * 217 + f":Qz9Kx{c}Wv7Jm@127.0.0.1:99999" for c in "/@"},
}

# Addresses without a ':' before their last '@' are shown as typed.
KEPT = [f"http://127.0.0.1:{PORT}/v1/a%40b", f"http://user@127.0.0.1:{PORT}/a:b",
        f"http://127.0.0.1:{PORT}/v1?at=a:b", "http://engine.invalid/v1/a@b:c",
        "https://engine.invalid/x?mail=a@b&t=10:00"]

# Engine hosts without a port are reached through a proxy nothing listens
# on: every call fails fast, and no name is looked up.
REFUSING_PROXY = f"http://127.0.0.1:{PORT}"


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path):
    for name in list(os.environ):
        if name.upper().endswith("_PROXY") or name.upper().startswith("VORLA_API_"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def refusing_proxy(monkeypatch):
    for name in ("HTTP_PROXY", "HTTPS_PROXY"):
        monkeypatch.setenv(name, REFUSING_PROXY)
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")


def texts_of(config=None):
    """repr of the configuration (or the text that refused it), then the
    exception of a call with it and every record written meanwhile."""
    logger = logging.getLogger("_vorla_rs")
    records = []
    handler = logging.Handler(logging.DEBUG)
    handler.emit = lambda record: records.append(record.getMessage())
    logger.addHandler(handler)
    old_level = logger.level
    logger.setLevel(logging.DEBUG)
    _vorla_rs.reset_rust_log_filter()
    try:
        try:
            made = config()
        except ValueError as refused:
            return [str(refused)] + records
        texts = [repr(made)]
        with pytest.raises(RuntimeError) as failed:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(config=made)
        return texts + [str(failed.value)] + records
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
        _vorla_rs.reset_rust_log_filter()


def shown_pieces(texts):
    return [(piece[i:i + 3], text) for text in texts for piece in PIECES
            for i in range(len(piece) - 2) if piece[i:i + 3] in text]


def engine_config(where, address, tmp_path, monkeypatch):
    if where == "argument":
        return lambda: VorlaConfig(url=address, timeout_seconds=30)
    if where == "environment":
        monkeypatch.setenv("VORLA_API_URL", address)
        monkeypatch.setenv("VORLA_API_TIMEOUT", "30")
        return VorlaConfig
    # The tool's server, as a YAML double-quoted text.
    escaped = address.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
    (tmp_path / ".dudezero").mkdir()
    (tmp_path / ".dudezero" / "config").write_text(
        f'currentContext: prod\ncontexts:\n  prod:\n    server: "{escaped}"\n', encoding="utf-8")
    return VorlaConfig


@pytest.mark.parametrize("where", ["argument", "environment", "tool"])
@pytest.mark.parametrize("form", ENGINE_FORMS)
def test_no_piece_of_an_engine_address_password_shows(tmp_path, monkeypatch, refusing_proxy, form,
                                                      where):
    texts = texts_of(engine_config(where, ENGINE_FORMS[form], tmp_path, monkeypatch))
    # The address was read: refused, or shown hidden.
    assert texts[0].startswith("Invalid API URL: ") or "***" in texts[0], texts
    assert shown_pieces(texts) == []


# Where NO_PROXY holds an address range, or the engine's host is an IPv6
# address, the proxy is left to libcurl, which quotes what it refuses, and
# writes the host of a SOCKS proxy with what it took for a path.
@pytest.mark.parametrize("no_proxy, host", [("192.0.2.0/24", "127.0.0.1"), ("2001:db8::/32", "127.0.0.1"),
                                            ("192.0.2.1", "[::1]")])
@pytest.mark.parametrize("form", PROXY_FORMS)
@pytest.mark.parametrize("scheme", ["http", "socks4", "socks4a", "socks5", "socks5h"])
def test_no_piece_of_a_proxy_password_shows(monkeypatch, scheme, form, no_proxy, host):
    address = PROXY_FORMS[form]
    if scheme != "http":
        address = scheme + "://" + address.removeprefix("http://")
    monkeypatch.setenv("NO_PROXY", no_proxy)
    monkeypatch.setenv("HTTPS_PROXY", address)
    texts = texts_of(lambda: VorlaConfig(url=f"https://{host}:{PORT}", timeout_seconds=30))
    assert texts[1].startswith("API request failed: Request failed: error trying to connect: "), texts
    assert shown_pieces(texts) == []


@pytest.mark.parametrize("address", KEPT)
def test_an_address_without_a_password_is_shown_as_typed(refusing_proxy, address):
    texts = texts_of(lambda: VorlaConfig(url=address, timeout_seconds=30))
    assert texts[0].startswith(f"VorlaConfig(url='{address}', ")
    assert any(text.startswith(f"Vorla API client created \u2014 server={address}, ") for text in texts)
    assert not any("***" in text for text in texts), texts
