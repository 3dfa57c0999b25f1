"""Authorization from the command-line tool's stored credentials: fresh,
cached, refreshed (and written back), obtained by a client-credentials grant,
or sent expired as a last resort; against a local token endpoint."""
import datetime
import logging
import os
import re
import stat
import threading
import time

import pytest

import _vorla_transport_probe as probe
from _vorla_rs import TableBuilder, VorlaConfig, sql_column
from stub_servers import EngineStub, StubServer, TokenEndpoint, json_reply

CONTEXT = "dev"


@pytest.fixture
def home(tmp_path, monkeypatch):
    for name in ["HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"]:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    (tmp_path / ".dudezero").mkdir()
    return tmp_path / ".dudezero"


@pytest.fixture
def idp():
    token = TokenEndpoint(client_id="cli")
    with StubServer({"/token": token}) as s:
        s.routes["/.well-known/openid-configuration"] = lambda r: json_reply({"token_endpoint": s.url("/token")})
        s.token = token
        yield s


def write_config(store, issuer=None, secret=None):
    lines = [f"currentContext: {CONTEXT}", "contexts:", f"  {CONTEXT}:", "    server: http://127.0.0.1:9"]
    if issuer is not None:
        lines += ["    oidc:", f"      issuer: {issuer}", "      clientId: cli"]
        if secret is not None:
            lines.append(f"      clientSecret: {secret}")
    (store / "config").write_text("\n".join(lines) + "\n")


def at(seconds):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return moment.isoformat()


def write_credentials(store, access, refresh=None, expires_at=None):
    folder = store / "credentials"
    folder.mkdir(exist_ok=True)
    def scalar(v):
        return "null" if v is None else f"'{v}'"
    (folder / CONTEXT).write_text(
        f"accessToken: {scalar(access)}\nrefreshToken: {scalar(refresh)}\nexpiresAt: {scalar(expires_at)}\n")


def read_credentials(store):
    import re
    text = (store / "credentials" / CONTEXT).read_text()
    values = {}
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        value = value.strip()
        values[key] = None if value in ("null", "~") else re.sub(r"^['\"]|['\"]$", "", value)
    return values


def client():
    c = probe.client("http://127.0.0.1:9")
    assert probe.label(c) == "dudezero credentials"
    return c


def failure(fn, *args):
    with pytest.raises(RuntimeError) as info:
        fn(*args)
    return str(info.value)


def test_fresh_credentials_are_used_then_cached(home, caplog):
    write_config(home)
    write_credentials(home, "stored-a", expires_at=at(3600))
    c = client()
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(c) == "Bearer stored-a"
        write_credentials(home, "stored-b", expires_at=at(3600))
        assert probe.resolve_auth(c) == "Bearer stored-a"  # from the cache, no read
    assert [r.getMessage() for r in caplog.records] == [
        "Using fresh dudezero credentials from disk for context 'dev'",
        "Using cached dudezero token for context 'dev'",
    ]


@pytest.mark.parametrize("expires_in, refresh_answer", [(None, None), (600, "rotated-refresh")])
def test_expired_token_refreshed_and_written_back(home, idp, caplog, expires_in, refresh_answer):
    idp.token.expires_in = expires_in
    idp.token.refresh_token = refresh_answer
    write_config(home, issuer=idp.url("/"))
    write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(10))  # 10 s left: expired
    c = client()
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(c) == "Bearer issued-token-1"
    form = idp.requests[-1].form()
    assert form == {"grant_type": ["refresh_token"], "refresh_token": ["old-refresh"], "client_id": ["cli"]}
    saved = read_credentials(home)
    assert saved["accessToken"] == "issued-token-1"
    # The refresh token is replaced only when the endpoint issues a new one.
    assert saved["refreshToken"] == (refresh_answer or "old-refresh")
    # Older interpreters read at most six fraction digits.
    expires = datetime.datetime.fromisoformat(re.sub(r"(\.\d{6})\d+", r"\1", saved["expiresAt"]))
    expected = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=expires_in or 3600)
    assert abs((expires - expected).total_seconds()) < 60
    assert stat.S_IMODE(os.stat(home / "credentials" / CONTEXT).st_mode) == 0o600
    messages = [r.getMessage() for r in caplog.records]
    assert messages == ["Refreshing expired token via OIDC for context 'dev'",
                        "Token refreshed successfully for context 'dev'"]
    for text in messages:
        assert "issued-token" not in text and "old-refresh" not in text and "rotated-refresh" not in text


def test_empty_access_token_is_refreshed(home, idp):
    write_config(home, issuer=idp.url())
    write_credentials(home, "", refresh="r1")
    assert probe.resolve_auth(client()) == "Bearer issued-token-1"


def test_failed_refresh_falls_back_to_client_credentials(home, idp, caplog):
    idp.token.client_secret = "tool-secret"  # the refresh (sent without secret) is refused
    write_config(home, issuer=idp.url(), secret="tool-secret")
    write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(-60))
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(client()) == "Bearer issued-token-1"
    assert [r.getMessage() for r in caplog.records] == [
        "Refreshing expired token via OIDC for context 'dev'",
        "Token refresh failed for context 'dev', trying fallbacks",
        "Attempting client_credentials grant for context 'dev'",
        "Acquired token via client_credentials for context 'dev'",
    ]
    saved = read_credentials(home)
    assert saved["accessToken"] == "issued-token-1" and saved["refreshToken"] is None
    for record in caplog.records:
        assert "tool-secret" not in record.getMessage() and "issued-token" not in record.getMessage()


def test_no_file_but_client_secret_creates_the_file(home, idp):
    idp.token.client_secret = "tool-secret"
    write_config(home, issuer=idp.url(), secret="tool-secret")
    assert probe.resolve_auth(client()) == "Bearer issued-token-1"
    assert read_credentials(home)["accessToken"] == "issued-token-1"


def test_expired_token_sent_as_last_resort(home, caplog):
    write_config(home)  # no oidc: no refresh, no grant
    write_credentials(home, "stale", refresh="r", expires_at=at(-5))
    c = client()
    with caplog.at_level(logging.WARNING, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(c) == "Bearer stale"
        assert probe.resolve_auth(c) == "Bearer stale"  # not cached: warned again
    assert [r.getMessage() for r in caplog.records] == [
        "Using expired token for context 'dev' \u2014 server may reject it"] * 2


@pytest.mark.parametrize("content, message", [
    (None, "dudezero token acquisition failed: No dudezero credentials available for context 'dev' "
           "and no way to acquire them"),
    ("accessToken: [unclosed\n", "dudezero token acquisition failed: Failed to load dudezero credentials: "
                                 "failed to parse "),
])
def test_failures(home, content, message):
    write_config(home)
    if content is not None:
        (home / "credentials").mkdir()
        (home / "credentials" / CONTEXT).write_text(content)
    assert failure(probe.resolve_auth, client()).startswith(message)


def test_broken_credentials_file_names_the_place_never_the_token(home):
    write_config(home)
    (home / "credentials").mkdir()
    path = home / "credentials" / CONTEXT
    for content, line in [("refreshToken: null\naccessToken: SEKRET-7f3a: [unclosed\n", 2),
                          ('accessToken: "SEKRET-7f3a\\q"\n', 1)]:
        path.write_text(content)
        text = failure(probe.resolve_auth, client())
        assert text.startswith("dudezero token acquisition failed: Failed to load dudezero credentials: "
                               f"failed to parse {path}: ")
        assert re.search(f" at line {line} column [1-9][0-9]*$", text), text
        assert "SEKRET" not in text and "\n" not in text


@pytest.mark.parametrize("content, line, column", [
    # A quoted value that no quote closes would run on to the end of the
    # file and take the refresh token in.
    ("accessToken: \"ACCESS\nrefreshToken: 'REFRESH-SECRET\n", 1, 14),
    # One closed early leaves the rest of its line, which is no key.
    ("accessToken: 'ACC'ESS\nrefreshToken: REFRESH-SECRET'\n", 1, 19),
])
def test_broken_quoting_fails_before_any_request(home, content, line, column):
    write_config(home)
    (home / "credentials").mkdir()
    path = home / "credentials" / CONTEXT
    path.write_text(content)
    with EngineStub() as engine:
        with pytest.raises(RuntimeError) as info:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
                config=VorlaConfig(url=engine.url()))
        assert engine.requests == []
    text = str(info.value)
    assert re.fullmatch(
        re.escape("API request failed: dudezero token acquisition failed: Failed to load dudezero "
                  f"credentials: failed to parse {path}: ") + f"[^\n]* at line {line} column {column}",
        text), text
    assert "SECRET" not in text and "ACCESS" not in text


def test_sources_before_the_tool(home):
    write_config(home)
    write_credentials(home, "stored", expires_at=at(3600))
    assert probe.label(probe.client("http://127.0.0.1:9", auth_token="t")) == "static token"
    assert probe.label(probe.client("http://127.0.0.1:9", oauth_client_id="x")) == "OAuth"
    (home / "config").write_text("currentContext: other\ncontexts:\n  dev: {}\n")
    assert probe.label(probe.client("http://127.0.0.1:9")) == "none"


def test_logout_after_migration_lasts(home, caplog):
    """The old single file is migrated once: a context whose name cannot be a
    file name is named in a warning and left in the backup, which no later
    request reads, so a context deleted afterwards (a logout) stays gone."""
    write_config(home)
    (home / "credentials").write_text(
        "contexts:\n"
        f"  {CONTEXT}: {{accessToken: old-token, expiresAt: '{at(3600)}'}}\n"
        "  team/x: {accessToken: team-token}\n")
    with caplog.at_level(logging.WARNING, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        assert probe.resolve_auth(client()) == "Bearer old-token"
    backup = home / "credentials.legacy-backup"
    assert [r.getMessage() for r in caplog.records] == [
        "Credentials of context \"team/x\" were not migrated, since the name cannot be a file "
        f"name; they are kept in {backup}"]
    assert caplog.records[0].levelno == logging.WARNING
    assert backup.is_file()
    assert sorted(p.name for p in (home / "credentials").iterdir()) == [CONTEXT]

    (home / "credentials" / CONTEXT).unlink()  # the user logs out
    for _ in range(2):
        message = failure(probe.resolve_auth, client())
        assert message.startswith("dudezero token acquisition failed: No dudezero credentials available")
        assert "old-token" not in message
        assert list((home / "credentials").iterdir()) == []


def test_refresh_removes_temporary_files_of_interrupted_writes(home, idp):
    write_config(home, issuer=idp.url())
    write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(-60))
    folder = home / "credentials"
    stale = folder / ".tmpQ7x2Lp"
    stale.write_text("accessToken: leaked-token\n")
    an_hour_ago = datetime.datetime.now().timestamp() - 3600
    os.utime(stale, (an_hour_ago, an_hour_ago))
    in_flight = folder / ".tmpW3k9Za"  # written just now: perhaps another process's save
    in_flight.write_text("accessToken: being-written\n")
    assert probe.resolve_auth(client()) == "Bearer issued-token-1"
    assert read_credentials(home)["accessToken"] == "issued-token-1"
    assert sorted(p.name for p in folder.iterdir()) == [".tmpW3k9Za", CONTEXT]



def _logout(store):
    (store / "credentials" / CONTEXT).unlink()


def _login_again(store):
    write_credentials(store, "newer-login", refresh="newer-refresh", expires_at=at(3600))


NO_CREDENTIALS = "dudezero token acquisition failed: No dudezero credentials available"


@pytest.mark.parametrize("grant, meanwhile, left_on_disk, next_request", [
    # the next request meets the logout: the new token was not cached
    ("refresh", _logout, None, NO_CREDENTIALS),
    ("refresh", _login_again, "newer-login", "Bearer newer-login"),
    # with a client secret a logged-out context may be granted anew, but not
    # with the token obtained before
    ("client_credentials", _logout, None, "Bearer issued-token-2"),
    ("client_credentials", _login_again, "newer-login", "Bearer newer-login"),
], ids=["refresh-logout", "refresh-login", "grant-logout", "grant-login"])
def test_file_changed_during_a_token_request_is_kept(home, idp, grant, meanwhile, left_on_disk,
                                                     next_request):
    """A logout (or a new login) while the token request is under way wins:
    the new token serves this request only, and is neither written over the
    file nor cached."""
    if grant == "refresh":
        write_config(home, issuer=idp.url())
        write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(-60))
    else:
        idp.token.client_secret = "tool-secret"
        write_config(home, issuer=idp.url(), secret="tool-secret")
        write_credentials(home, "old-access", expires_at=at(-60))
    changes = [meanwhile]

    def token_route(record):
        while changes:
            changes.pop()(home)
        return idp.token(record)

    idp.routes["/token"] = token_route
    c = client()
    assert probe.resolve_auth(c) == "Bearer issued-token-1"
    assert not changes
    path = home / "credentials" / CONTEXT
    if left_on_disk is None:
        assert not path.exists()
    else:
        assert read_credentials(home)["accessToken"] == left_on_disk
    if next_request.startswith("Bearer "):
        assert probe.resolve_auth(c) == next_request
    else:
        assert failure(probe.resolve_auth, c).startswith(next_request)


class RotatingRefresh:
    """The token route of a provider that rotates refresh tokens: each refresh
    issues a new one, and one already used (or never issued) is refused. The
    first refresh is answered once every caller has started, and a moment
    later, so that all of them find the stored token expired."""

    def __init__(self, token, callers, first_refresh):
        self.token = token
        self.issued = {first_refresh}
        self.sent = []
        self.lock = threading.Lock()
        self.started = threading.Barrier(callers + 1)
        self.all_started = threading.Event()

    def __call__(self, record):
        form = record.form()
        if form.get("grant_type") != ["refresh_token"]:
            return self.token(record)
        with self.lock:
            sent = form["refresh_token"][0]
            self.sent.append(sent)
            refused = sent not in self.issued
            self.issued.discard(sent)
            first = len(self.sent) == 1
        if refused:
            return json_reply({"error": "invalid_grant", "error_description": "refresh token reused"}, 400)
        if first:
            self.all_started.wait(30)
            time.sleep(0.5)
        with self.lock:
            self.token.refresh_token = f"rotated-{len(self.sent)}"
            self.issued.add(self.token.refresh_token)
            return self.token(record)


@pytest.mark.parametrize("clients", ["one client", "a client each"])
def test_concurrent_requests_refresh_once(home, idp, clients, caplog):
    """Requests that all find the stored token expired send its refresh token
    once: the others wait for that refresh and use its token, and the
    rotated refresh token is what is stored."""
    callers = 8
    write_config(home, issuer=idp.url())
    write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(-60))
    route = RotatingRefresh(idp.token, callers, "old-refresh")
    idp.routes["/token"] = route
    shared = client()
    got = [None] * callers

    def call(i):
        c = shared if clients == "one client" else client()
        route.started.wait(30)
        try:
            got[i] = probe.resolve_auth(c)
        except RuntimeError as e:
            got[i] = str(e)

    threads = [threading.Thread(target=call, args=(i,)) for i in range(callers)]
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs.api_client"):
        probe.reset_rust_log_filter()
        for t in threads:
            t.start()
        route.started.wait(30)
        route.all_started.set()
        for t in threads:
            t.join(60)
    assert route.sent == ["old-refresh"]
    assert got == ["Bearer issued-token-1"] * callers
    messages = [r.getMessage() for r in caplog.records]
    assert messages.count("Token refreshed successfully for context 'dev'") == 1
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
    saved = read_credentials(home)
    assert (saved["accessToken"], saved["refreshToken"]) == ("issued-token-1", "rotated-1")


def _lock_is_a_folder(lock):
    lock.mkdir()


def _lock_may_not_be_opened(lock):
    if os.geteuid() == 0:
        pytest.skip("permissions do not stop root; the folder case takes the same road")
    lock.write_text("")
    lock.chmod(0)


@pytest.mark.parametrize("layout", ["old single file", "per context"])
@pytest.mark.parametrize("unopenable", [_lock_is_a_folder, _lock_may_not_be_opened],
                         ids=["folder", "no-permission"])
def test_a_lock_file_that_cannot_be_opened_is_done_without(home, idp, unopenable, layout):
    """The lock only keeps processes apart: where it cannot be opened, the
    migration of the old single file and the save after a refresh go on
    without it, and the rotated refresh token is kept."""
    idp.token.refresh_token = "rotated-refresh"
    unopenable(home / ".credentials.lock")
    write_config(home, issuer=idp.url())
    if layout == "per context":
        write_credentials(home, "old-access", refresh="old-refresh", expires_at=at(-60))
    else:
        (home / "credentials").write_text(
            f"contexts:\n  {CONTEXT}: {{accessToken: old-access, refreshToken: old-refresh, "
            f"expiresAt: '{at(-60)}'}}\n")
    assert probe.resolve_auth(client()) == "Bearer issued-token-1"
    saved = read_credentials(home)
    assert (saved["accessToken"], saved["refreshToken"]) == ("issued-token-1", "rotated-refresh")
