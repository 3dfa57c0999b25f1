"""The command-line tool's lock file, as an execution meets it: a logging
handler that executes during the migration's record, another process
holding the lock (`flock` from util-linux) against the call's time limit and
Ctrl-C. Each case runs in its own interpreter, so that a hang fails the case
instead of stalling the suite."""
import contextlib
import os
import shutil
import signal
import subprocess

import pytest

from test_waits import run_case

LEGACY = ("contexts:\n"
          "  dev: {accessToken: old-token}\n"
          "  team/x: {accessToken: team-token}\n")


@pytest.fixture
def home(tmp_path):
    store = tmp_path / ".dudezero"
    store.mkdir()
    (store / "config").write_text("currentContext: dev\ncontexts:\n  dev:\n    server: http://127.0.0.1:9\n")
    # The old single file: the first load migrates it, under the lock.
    (store / "credentials").write_text(LEGACY)
    return tmp_path


@contextlib.contextmanager
def held_elsewhere(lock):
    if shutil.which("flock") is None:
        pytest.skip("flock (util-linux) is not installed")
    holder = subprocess.Popen(["flock", str(lock), "-c", "echo held; exec sleep 300"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield lock
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()


@pytest.fixture
def lock_held_elsewhere(home):
    with held_elsewhere(home / ".dudezero" / ".credentials.lock") as lock:
        yield lock


HOME = """
    os.environ["HOME"] = {home!r}
"""

EXECUTES_ON_THE_WARNING = HOME + """
    with EngineStub() as engine:
        config = VorlaConfig(url=engine.url())

        class ExecutesOnTheWarning(logging.Handler):
            def __init__(self):
                super().__init__(level=logging.WARNING)
                self.inner = []

            def emit(self, record):
                if "were not migrated" in record.getMessage() and not self.inner:
                    self.inner.append(builder("inner").execute(config=config)["target"])

        handler = ExecutesOnTheWarning()
        install(handler)
        outer = builder("outer").execute(config=config)
        print(json.dumps({{"outer": outer["target"], "inner": handler.inner,
                          "authorization": [r.header("Authorization") for r in engine.requests]}}))
"""


def test_a_handler_that_executes_during_the_migrations_record(home):
    got = run_case(EXECUTES_ON_THE_WARNING.format(home=str(home)))
    assert got == {"outer": "outer", "inner": ["inner"],
                   "authorization": ["Bearer old-token", "Bearer old-token"]}


TIME_LIMIT = HOME + """
    with EngineStub() as engine:
        try:
            builder("t").execute(config=VorlaConfig(url=engine.url()), timeout_seconds=1)
            outcome = "answered"
        except RuntimeError as e:
            outcome = str(e)
        print(json.dumps({{"outcome": outcome, "requests": len(engine.requests)}}))
"""


def test_a_lock_held_elsewhere_ends_at_the_calls_time_limit(home, lock_held_elsewhere):
    got = run_case(TIME_LIMIT.format(home=str(home)))
    assert got == {"outcome": "API request failed: dudezero token acquisition failed: Failed to load "
                              f"dudezero credentials: failed to lock {lock_held_elsewhere}: timed out "
                              "waiting for another process to release it",
                   "requests": 0}
    assert (home / ".dudezero" / "credentials").read_text() == LEGACY


CTRL_C = HOME + """
    with EngineStub() as engine:
        interrupt_main_thread(1, [])
        try:
            builder("t").execute(config=VorlaConfig(url=engine.url()))
            outcome = "answered"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        print(json.dumps({{"outcome": outcome, "requests": len(engine.requests)}}))
"""


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"),
                    reason="the platform cannot send a signal to the main thread")
def test_ctrl_c_ends_a_wait_for_a_lock_held_elsewhere(home, lock_held_elsewhere):
    got = run_case(CTRL_C.format(home=str(home)))
    assert got == {"outcome": "KeyboardInterrupt", "requests": 0}
    assert (home / ".dudezero" / "credentials").read_text() == LEGACY


@pytest.fixture
def slow_fsync():
    """Gives a runner that slows each fsync of the program it runs by the
    seconds given, as on a slow or network home: every window between a
    save's read and its rename widens."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    if subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"], capture_output=True).returncode:
        pytest.skip("strace cannot trace processes here (no ptrace)")
    return lambda seconds: ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fsync",
                            "-e", f"inject=fsync:delay_enter={int(seconds * 1e6)}"]


IDP_FOR_THE_STORE = """
    from stub_servers import json_reply

    def serve_the_store(idp):
        idp.routes["/.well-known/openid-configuration"] = (
            lambda r: json_reply({{"token_endpoint": idp.url("/token")}}))
        with open(os.path.join({home!r}, ".dudezero", "config"), "w") as f:
            f.write("currentContext: dev\\ncontexts:\\n  dev:\\n    server: http://127.0.0.1:9\\n"
                    "    oidc:\\n      issuer: " + idp.url() + "\\n      clientId: cli\\n")
"""

# The save after a refresh: the provider has rotated the refresh token, so
# the new one must reach the file even when another process holds the lock
# past the refresh's own limit (the configuration's), and the program ends
# right after the call; Ctrl-C ends the call at once, and the save still
# comes.
REFRESH_THEN_SAVE = HOME + IDP_FOR_THE_STORE + """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    sent_at = []

    def answer_then_interrupt(record):
        reply = token(record)
        if {interrupt}:
            interrupt_main_thread(0.5, sent_at)
        return reply

    # Left to end with the program (their threads are daemons), which ends
    # right after the call.
    idp, engine = StubServer({{"/token": answer_then_interrupt}}), EngineStub()
    serve_the_store(idp)
    try:
        builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds={limit}))
        outcome = "answered"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except RuntimeError as e:
        outcome = "RuntimeError"
    after = time.monotonic() - sent_at[0] if sent_at else None
    print(json.dumps({{"outcome": outcome, "refreshes": token.calls, "seconds": after,
                      "requests": len(engine.requests)}}))
"""


@pytest.fixture
def refresh_due(tmp_path):
    store = tmp_path / ".dudezero"
    (store / "credentials").mkdir(parents=True)
    (store / "credentials" / "dev").write_text(
        "accessToken: old-access\nrefreshToken: old-refresh\nexpiresAt: 2000-01-01T00:00:00Z\n")
    return tmp_path


@pytest.mark.parametrize("interrupt, limit", [
    (False, 1),
    pytest.param(True, 3, marks=pytest.mark.skipif(
        not hasattr(signal, "pthread_kill"), reason="the platform cannot send a signal to the main thread")),
], ids=["time limit", "Ctrl-C"])
def test_rotated_tokens_are_saved_when_the_wait_for_the_lock_ends(refresh_due, slow_fsync, interrupt,
                                                                   limit):
    store = refresh_due / ".dudezero"
    with held_elsewhere(store / ".credentials.lock"):
        got = run_case(REFRESH_THEN_SAVE.format(home=str(refresh_due), interrupt=interrupt, limit=limit),
                       runner=slow_fsync(1))
        saved = (store / "credentials" / "dev").read_text()
    assert got["refreshes"] == 1
    assert "accessToken: issued-token-1\nrefreshToken: rotated-refresh\n" in saved
    if interrupt:
        # Raised at once, not after the save, and nothing is sent after it.
        assert (got["outcome"], got["requests"]) == ("KeyboardInterrupt", 0)
        assert got["seconds"] < 15


# Another process changes the file under the lock while a refresh's save
# waits for it, after the call gave up on that refresh: the save takes the
# lock in its turn, finds the change and keeps it.
CHANGED_UNDER_THE_LOCK = HOME + IDP_FOR_THE_STORE + """
    import subprocess
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    folder = os.path.join({home!r}, ".dudezero")
    holder = subprocess.Popen(
        ["flock", os.path.join(folder, ".credentials.lock"), "-c", "echo held; read now; " + {change!r}],
        cwd=os.path.join(folder, "credentials"), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\\n"
    with StubServer({{"/token": token}}) as idp, EngineStub() as engine:
        serve_the_store(idp)
        try:
            builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds=20), timeout_seconds=1)
        except RuntimeError:
            pass  # the request has what was left of the second
        time.sleep(0.3)
        holder.communicate("now\\n")
        print(json.dumps({{"refreshes": token.calls, "holder": holder.returncode}}))
"""


@pytest.mark.skipif(shutil.which("flock") is None, reason="flock (util-linux) is not installed")
@pytest.mark.parametrize("change, left", [
    ("rm dev", None),
    ("printf 'accessToken: newer-login\\n' > .login && mv .login dev", "accessToken: newer-login\n"),
], ids=["logout", "login"])
def test_a_change_made_under_the_lock_outlasts_the_refreshs_save(refresh_due, slow_fsync, change, left):
    got = run_case(CHANGED_UNDER_THE_LOCK.format(home=str(refresh_due), change=change),
                   runner=slow_fsync(2))
    assert got == {"refreshes": 1, "holder": 0}
    path = refresh_due / ".dudezero" / "credentials" / "dev"
    assert (path.read_text() if path.exists() else None) == left


# The provider answers a refresh just before its limit, while another
# process holds the lock; a moment after that limit it removes the file (a
# logout) and lets the lock go. The save waits a little past the limit
# rather than write at once without the lock, finds the file removed and
# leaves it so.
ANSWERED_AT_THE_LIMIT = HOME + IDP_FOR_THE_STORE + """
    import subprocess
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    folder = os.path.join({home!r}, ".dudezero")
    holder = subprocess.Popen(
        ["flock", os.path.join(folder, ".credentials.lock"), "-c", "echo held; read now; rm dev"],
        cwd=os.path.join(folder, "credentials"), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\\n"

    def log_out():
        holder.stdin.write("now\\n")
        holder.stdin.flush()

    def answer_before_the_limit(record):
        # The refresh's limit is the configuration's 4 s from a moment
        # before this request came.
        time.sleep(3.5)
        threading.Timer(1.2, log_out).start()
        return token(record)

    records = Warnings()
    records.setLevel(logging.DEBUG)  # the save's records are of every level
    install(records)
    with StubServer({{"/token": answer_before_the_limit}}) as idp, EngineStub() as engine:
        serve_the_store(idp)
        try:
            builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds=4))
        except RuntimeError:
            pass  # the call gave up on the refresh at its limit
        holder.wait()
        saved = time.monotonic()
        while "Token refreshed successfully for context 'dev'" not in records.texts:
            if time.monotonic() - saved > 20:
                break
            time.sleep(0.05)
        print(json.dumps({{"refreshes": token.calls, "holder": holder.returncode, "records": records.texts}}))
"""


@pytest.mark.skipif(shutil.which("flock") is None, reason="flock (util-linux) is not installed")
def test_a_logout_just_after_the_refreshs_limit_outlasts_its_save(refresh_due, slow_fsync):
    got = run_case(ANSWERED_AT_THE_LIMIT.format(home=str(refresh_due)), runner=slow_fsync(2))
    assert (got["refreshes"], got["holder"]) == (1, 0)
    assert "Credentials file changed or removed meanwhile; new token not saved for context 'dev'" in \
        got["records"], got["records"]
    assert not (refresh_due / ".dudezero" / "credentials" / "dev").exists()


UNMOVED = HOME + """
    with EngineStub() as engine:
        config = VorlaConfig(url=engine.url())
        handler = Warnings()
        install(handler)
        answered = builder("t").execute(config=config)["target"]
        print(json.dumps({{"answered": answered, "warnings": handler.texts,
                          "authorization": [r.header("Authorization") for r in engine.requests]}}))
"""


def test_a_context_that_cannot_move_into_place_leaves_the_others_loading(tmp_path):
    # A migration stopped before its last step, then a login of the tool, and
    # a folder where another context's file goes.
    store = tmp_path / ".dudezero"
    (store / ".credentials.complete").mkdir(parents=True)
    (store / "config").write_text("currentContext: dev\ncontexts:\n  dev:\n    server: http://127.0.0.1:9\n")
    for name in ("dev", "ops"):
        (store / ".credentials.complete" / name).write_text(f"accessToken: {name}-old\n")
    (store / "credentials" / "ops").mkdir(parents=True)
    got = run_case(UNMOVED.format(home=str(tmp_path)))
    assert got["answered"] == "t" and got["authorization"] == ["Bearer dev-old"]
    assert got["warnings"] == [
        f"failed to move credentials of context \"ops\" from {store / '.credentials.complete'} to "
        f"{store / 'credentials' / 'ops'}: something that is not a file is at that path; they are "
        "kept there until a later load can move them"]
