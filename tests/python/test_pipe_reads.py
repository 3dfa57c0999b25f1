"""The tool's files served by pipes: a credentials file or the tool's
configuration behind a named pipe whose writer comes late, or a credentials
file behind a shell's <(cat file), is read whole every time; a pipe that
sends nothing ends the call at its time limit with an error that says so,
or at Ctrl-C (in a call, and while a configuration is made)."""
import json
import os
import random
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _vorla_transport_probe as probe
from _vorla_rs import TableBuilder, VorlaConfig, sql_column
from test_tool_credentials import CONTEXT, at, client, write_config

pytestmark = pytest.mark.skipif(not hasattr(os, "mkfifo") or not os.path.isdir("/dev/fd"),
                                reason="needs named pipes and /dev/fd")

ROUNDS = 20
LATE = 0.05
# Far above what any case needs; only a hang reaches it.
HANG_SECONDS = 60
# What a read waits for a silent pipe outside a call, and the time limit of
# the calls below: a wait that Ctrl-C does not end lasts this long.
WAIT_SECONDS = 30


@pytest.fixture
def store(tmp_path, monkeypatch):
    """The tool's folder in an empty home, its configuration written, and
    the context's credentials file still to be made."""
    for name in list(os.environ):
        if name.upper().startswith("VORLA_API_") or name.lower().endswith("_proxy"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("HOME", str(tmp_path))
    folder = tmp_path / ".dudezero"
    (folder / "credentials").mkdir(parents=True)
    write_config(folder)
    return folder


def credentials(token):
    return f"accessToken: {token}\nrefreshToken: null\nexpiresAt: '{at(3600)}'\n"


def late_writer(path, text, delay):
    """A thread that opens the named pipe `delay` seconds from now (waiting
    for a reader), writes `text` and closes it."""
    def write():
        time.sleep(delay)
        try:
            with open(path, "w") as f:
                f.write(text)
        except BrokenPipeError:  # the read ended before the writer came
            pass
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


def let_go(path, writer):
    """Ends a writer still waiting for a reader because the read is over."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        writer.join(HANG_SECONDS)
    finally:
        os.close(fd)
    assert not writer.is_alive()


def substitution(command):
    """As a shell's <(command): `command` writes into a pipe whose read end
    is named by a /dev/fd path. Returns the read end and the process."""
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(command, stdout=write_end)
    finally:
        os.close(write_end)
    return read_end, process


def cat(path, late):
    """`cat path`, at once or LATE seconds late."""
    if not late:
        return ["cat", str(path)]
    return ["sh", "-c", f'sleep {LATE}; exec cat "$0"', str(path)]


def test_credentials_from_a_named_pipe_with_a_late_writer(store):
    path = store / "credentials" / CONTEXT
    os.mkfifo(path)
    for round_ in range(ROUNDS):
        writer = late_writer(path, credentials(f"piped-{round_}"), LATE)
        try:
            got = probe.resolve_auth(client())
        finally:
            let_go(path, writer)
        assert got == f"Bearer piped-{round_}", round_


@pytest.mark.parametrize("late", [False, True], ids=["cat", "late-cat"])
def test_credentials_from_a_process_substitution(store, tmp_path, late):
    source = tmp_path / "stored"
    path = store / "credentials" / CONTEXT
    for round_ in range(ROUNDS):
        source.write_text(credentials(f"piped-{round_}"))
        read_end, process = substitution(cat(source, late))
        try:
            path.unlink(missing_ok=True)
            path.symlink_to(f"/dev/fd/{read_end}")
            got = probe.resolve_auth(client())
        finally:
            process.wait(HANG_SECONDS)
            os.close(read_end)
        assert got == f"Bearer piped-{round_}", round_


def test_tools_configuration_from_a_named_pipe_with_a_late_writer(store, tmp_path):
    path = store / "config"
    path.unlink()
    os.mkfifo(path)
    source = tmp_path / "config"
    for round_ in range(ROUNDS):
        server = f"http://127.0.0.1:{1000 + round_}"
        source.write_text(
            f"currentContext: {CONTEXT}\ncontexts:\n  {CONTEXT}:\n    server: {server}\n")
        writer = subprocess.Popen(["sh", "-c", f'sleep {LATE}; cat "$0" > "$1"', source, path])
        try:
            got = VorlaConfig().url
        finally:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # lets a writer still waiting go
            writer.wait(HANG_SECONDS)
            os.close(fd)
        assert got == server, round_


def builder():
    return TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")


def test_silent_pipe_ends_at_the_calls_time_limit(store):
    path = store / "credentials" / CONTEXT
    os.mkfifo(path)
    config = VorlaConfig(url="http://127.0.0.1:9")
    with pytest.raises(RuntimeError) as info:
        builder().execute(config=config, timeout_seconds=1)
    assert re.fullmatch(
        r"API request failed: dudezero token acquisition failed: Failed to load dudezero "
        rf"credentials: failed to read {re.escape(str(path))}: no end of file from its writer "
        r"within (1|0\.\d) s", str(info.value)), str(info.value)


CTRL_C = """
    import json, signal
    from _vorla_rs import TableBuilder, VorlaConfig, sql_column

    signal.signal(signal.SIGINT, signal.default_int_handler)
    config = VorlaConfig(url="http://127.0.0.1:9") if {execute} else None
    print("waiting", flush=True)
    try:
        if config is None:
            VorlaConfig()
        else:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
                config=config, timeout_seconds={wait})
        outcome = "done"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except RuntimeError as e:
        outcome = str(e)
    print(json.dumps(outcome))
"""


# The silent pipe: the credentials read by a call, the tool's configuration
# read when a configuration is made, or the extra trust read when a
# configuration's client is made on its first call.
@pytest.mark.parametrize("silent, execute", [(f"credentials/{CONTEXT}", True), ("config", False),
                                             ("trust.pem", True)],
                         ids=["credentials-in-a-call", "tool-config-in-VorlaConfig",
                              "SSL_CERT_FILE-at-the-client-build"])
def test_ctrl_c_ends_the_wait_for_a_silent_pipe(store, silent, execute):
    (store / silent).unlink(missing_ok=True)
    os.mkfifo(store / silent)
    env = dict(os.environ, HOME=str(store.parent),
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if silent == "trust.pem":
        env["SSL_CERT_FILE"] = str(store / silent)
    code = textwrap.dedent(CTRL_C).replace("{execute}", str(execute)).replace("{wait}",
                                                                              str(WAIT_SECONDS))
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        # Ended by the wait's bound, the call would still see the signal
        # after it: only a limit below that bound tells the two apart.
        out, err = child.communicate(timeout=WAIT_SECONDS - 10)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert json.loads(out.strip().splitlines()[-1]) == "KeyboardInterrupt"


TRUST_FROM_A_PIPE = """
    import os, subprocess
    from _vorla_rs import TableBuilder, VorlaConfig, sql_column

    # As a shell's SSL_CERT_FILE=<(cat ca.pem): a pipe that can be read once.
    read_end, write_end = os.pipe()
    writer = subprocess.Popen({command!r}, stdout=write_end)
    os.close(write_end)
    os.environ["SSL_CERT_FILE"] = f"/dev/fd/{{read_end}}"
    config = VorlaConfig(url={url!r})
    table = TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")
    # The engine closes each connection: the second call's new connection
    # needs the trust after the pipe has been read.
    for _ in range(2):
        print(table.execute(config=config, timeout_seconds=20)["target"])
    writer.wait()
"""


def run_without_proxies(code):
    """Runs `code` in a fresh interpreter with no proxy or engine variables."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and not k.upper().startswith("VORLA_API_")}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=HANG_SECONDS)


PIPED_TRUST_OF_A_SIZE = """
    import os, subprocess
    from _vorla_rs import TableBuilder, VorlaConfig, sql_column

    read_end, write_end = os.pipe()
    writer = subprocess.Popen(["cat", {path!r}], stdout=write_end)
    os.close(write_end)
    os.environ["SSL_CERT_FILE"] = f"/dev/fd/{{read_end}}"
    table = TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")
    try:
        print(table.execute(config=VorlaConfig(url={url!r}), timeout_seconds=20)["target"])
    except RuntimeError as e:
        print(e)
    writer.wait()
"""
# What libcurl 7.88 takes of a certificate text in memory (CURL_MAX_INPUT_LENGTH).
BLOB_LIMIT = 8_000_000


# A piped text is handed to libcurl in memory, which takes up to its limit:
# a longer one is refused by name, never dropped in silence.
@pytest.mark.parametrize("size", [BLOB_LIMIT, BLOB_LIMIT + 1], ids=["at-the-limit", "past-it"])
def test_piped_trust_up_to_what_libcurl_takes(tmp_path, size):
    from stub_servers import EngineStub, LocalCA
    ca = LocalCA(tmp_path)
    bundle = tmp_path / "bundle.pem"
    with open(ca.ca_cert, "rb") as f:
        pem = f.read()
    # Lines outside a certificate's block are skipped by the reader.
    padding = size - len(pem)
    bundle.write_bytes(pem + (b"#" * 79 + b"\n") * (padding // 80) + b"#" * (padding % 80))
    assert bundle.stat().st_size == size
    with EngineStub(tls=ca) as engine:
        code = textwrap.dedent(PIPED_TRUST_OF_A_SIZE).format(path=str(bundle),
                                                             url=engine.url(host="localhost"))
        child = run_without_proxies(code)
    assert child.returncode == 0, child.stderr
    if size <= BLOB_LIMIT:
        assert child.stdout.split() == ["t"]
    else:
        assert re.fullmatch(
            r"Failed to create API client: Failed to create HTTP client: failed to read "
            r"SSL_CERT_FILE /dev/fd/\d+: the certificate text handed to libcurl in memory would "
            rf"be {size} bytes, past libcurl's limit of {BLOB_LIMIT} bytes\n", child.stdout)
        assert engine.requests == []


@pytest.mark.parametrize("late", [False, True], ids=["cat", "late-cat"])
def test_extra_trust_from_a_process_substitution(tmp_path, late):
    from stub_servers import EngineStub, LocalCA, Reply
    ca = LocalCA(tmp_path)
    closing = Reply(200, b'{"result": {"target": "t"}}', headers=[("Connection", "close")])
    with EngineStub(answer=lambda record: closing, tls=ca) as engine:
        code = textwrap.dedent(TRUST_FROM_A_PIPE).format(
            command=cat(ca.ca_cert, late), url=engine.url(host="localhost"))
        child = run_without_proxies(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["t", "t"]
    assert len(engine.requests) == 2
    assert engine.requests[0].peer != engine.requests[1].peer


def tool_config(server):
    return f"currentContext: {CONTEXT}\ncontexts:\n  {CONTEXT}:\n    server: {server}\n"


def test_tools_configuration_written_by_a_thread_of_this_process(store):
    """The configuration is read with the interpreter lock released: a
    writer that is a thread of this process writes once the read has begun,
    and other threads run meanwhile."""
    path = store / "config"
    path.unlink()
    os.mkfifo(path)
    server = "http://127.0.0.1:1234"
    ticks = [0]
    ran_meanwhile = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.005)

    def write():
        with open(path, "w") as f:  # returns once the read has opened the pipe
            before = ticks[0]
            time.sleep(0.3)
            ran_meanwhile.append(ticks[0] - before)
            f.write(tool_config(server))

    threads = [threading.Thread(target=tick, daemon=True), threading.Thread(target=write, daemon=True)]
    for t in threads:
        t.start()
    try:
        got = VorlaConfig().url
    finally:
        stop.set()
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # lets a writer still waiting go
        try:
            for t in threads:
                t.join(HANG_SECONDS)
        finally:
            os.close(fd)
    assert got == server
    assert ran_meanwhile and ran_meanwhile[0] > 0


def engine_with_token(store, token):
    from stub_servers import EngineStub
    (store / "credentials" / CONTEXT).write_text(credentials(token))
    return EngineStub()


def one_shot_fifo(path, text):
    """A named pipe at `path` written once by a thread, as a secret manager
    would: a second read finds no writer."""
    os.mkfifo(path)
    return late_writer(path, text, 0)


# The tool's configuration served once, by a named pipe or a shell's <(…):
# the configuration object keeps what it read, and its client (made on the
# first call) uses that text, the context's credentials included.
@pytest.mark.parametrize("served_by", ["named-pipe", "substitution"])
def test_tools_configuration_read_once_serves_the_configuration_and_its_client(
        store, tmp_path, served_by):
    token = "kept-context-token"
    with engine_with_token(store, token) as engine:
        path = store / "config"
        path.unlink()
        process = read_end = writer = None
        if served_by == "named-pipe":
            writer = one_shot_fifo(path, tool_config(engine.url()))
        else:
            source = tmp_path / "config"
            source.write_text(tool_config(engine.url()))
            read_end, process = substitution(cat(source, False))
            path.symlink_to(f"/dev/fd/{read_end}")
        try:
            config = VorlaConfig()
            assert config.url == engine.url()
            started = time.monotonic()
            got = builder().execute(config=config, timeout_seconds=WAIT_SECONDS)
            took = time.monotonic() - started
        finally:
            if writer is not None:
                let_go(path, writer)
            if process is not None:
                process.wait(HANG_SECONDS)
                os.close(read_end)
    assert got["target"] == "t"
    assert took < WAIT_SECONDS / 2
    assert [r.header("Authorization") for r in engine.requests] == [f"Bearer {token}"]


DEFAULT_FROM_A_SILENT_PIPE = """
    import json, time
    from _vorla_rs import TableBuilder, sql_column

    started = time.monotonic()
    try:
        TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
            timeout_seconds=1)
        outcome = "done"
    except RuntimeError as e:
        outcome = str(e)
    print(json.dumps([outcome, time.monotonic() - started]))
"""


# A tool's configuration that cannot be read in time fails with an error
# that names it, never taken as absent (the request would go to the
# built-in public server). Read by the default configuration's first load,
# or by the client build of a configuration made while the file was
# regular; both within the call's limit.
@pytest.mark.parametrize("road", ["default-configuration", "client-build"])
def test_tools_configuration_not_read_in_time_is_an_error(store, road):
    path = store / "config"
    if road == "default-configuration":
        path.unlink()
        os.mkfifo(path)
        env = dict(os.environ, HOME=str(store.parent),
                   PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        child = subprocess.run([sys.executable, "-c", textwrap.dedent(DEFAULT_FROM_A_SILENT_PIPE)],
                               env=env, capture_output=True, text=True, timeout=HANG_SECONDS)
        assert child.returncode == 0, child.stderr
        message, took = json.loads(child.stdout.strip().splitlines()[-1])
        prefix = "Failed to load the default configuration: "
    else:
        config = VorlaConfig(timeout_seconds=WAIT_SECONDS)
        path.unlink()
        os.mkfifo(path)
        started = time.monotonic()
        with pytest.raises(RuntimeError) as info:
            builder().execute(config=config, timeout_seconds=1)
        message, took = str(info.value), time.monotonic() - started
        prefix = "Failed to create API client: "
    assert re.fullmatch(
        re.escape(prefix) + rf"failed to read {re.escape(str(path))}: no end of file from its "
        r"writer within [01](\.\d)? s", message), message
    assert took < WAIT_SECONDS / 2


# An SSL_CERT_FILE pipe with no writer, or a silent one, read when the
# configuration's client is made: the wait ends at the call's limit, not the
# configuration's, and so does another thread's wait for that build.
@pytest.mark.parametrize("writer", ["no-writer", "silent-writer"])
def test_extra_trust_pipe_waits_end_at_the_calls_limit(store, monkeypatch, writer):
    path = store / "trust.pem"
    os.mkfifo(path)
    monkeypatch.setenv("SSL_CERT_FILE", str(path))
    held = []
    opener = threading.Thread(target=lambda: held.append(open(path, "w")), daemon=True)
    if writer == "silent-writer":
        opener.start()
    config = VorlaConfig(url="http://127.0.0.1:9", timeout_seconds=WAIT_SECONDS)
    outcomes = {}

    def call(name):
        started = time.monotonic()
        try:
            builder().execute(config=config, timeout_seconds=1)
            outcomes[name] = ("done", time.monotonic() - started)
        except RuntimeError as e:
            outcomes[name] = (str(e), time.monotonic() - started)

    other = threading.Thread(target=call, args=("other",))
    try:
        other.start()
        call("main")
        other.join(HANG_SECONDS)
    finally:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # lets a writer still waiting go
        if opener.is_alive():
            opener.join(HANG_SECONDS)
        for f in held:
            f.close()
        os.close(fd)
    assert sorted(outcomes) == ["main", "other"]
    built = re.compile(r"Failed to create API client: Failed to create HTTP client: failed to read "
                       rf"SSL_CERT_FILE {re.escape(str(path))}: no end of file from its writer "
                       r"within [01](\.\d)? s")
    waited = "Failed to create API client: operation timed out"
    messages = sorted(message for message, _ in outcomes.values())
    assert any(built.fullmatch(m) for m in messages), messages
    assert all(built.fullmatch(m) or m == waited for m in messages), messages
    assert all(took < WAIT_SECONDS / 2 for _, took in outcomes.values()), outcomes


SIGINT_TRIALS = """
    import json, signal, sys, time
    from _vorla_rs import TableBuilder, VorlaConfig, sql_column

    class Handled(Exception):
        pass

    calls = []

    def handler(signum, frame):
        calls.append(signum)
        print("handled", flush=True)
        if len(calls) % 2 == 0:  # every second signal ends the wait
            raise Handled()

    signal.signal(signal.SIGINT, {{"default": signal.default_int_handler, "own": handler,
                                  "ignored": signal.SIG_IGN}}[{handler!r}])
    table = TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")
    config = VorlaConfig(url="http://127.0.0.1:9")
    for _ in range({trials}):
        start = time.monotonic()
        try:
            print("waiting", flush=True)
            table.execute(config=config, timeout_seconds={limit})
            outcome = "done"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        except Handled:
            outcome = "Handled"
        except RuntimeError as e:
            outcome = str(e)
        print(json.dumps([outcome, time.monotonic() - start]), flush=True)
"""
SIGINT_LIMIT = 20


def spinners():
    """One process per core that keeps it busy until killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 2)]


# On a machine kept busy, a SIGINT sent at a random moment of a wait for a
# pipe no writer opens ends that wait well before its limit, every time;
# a handler of the program's own runs for every signal, and one that
# returns lets the wait go on; an ignored signal stays ignored.
@pytest.mark.parametrize("handler, trials, signals, limit, outcome", [
    ("default", 30, 1, SIGINT_LIMIT, "KeyboardInterrupt"),
    ("own", 15, 2, SIGINT_LIMIT, "Handled"),
    ("ignored", 1, 2, 2, "API request failed: dudezero token acquisition failed: Failed to "
                         "load dudezero credentials: failed to read "),
])
def test_every_sigint_ends_the_wait_on_a_busy_machine(store, handler, trials, signals, limit,
                                                      outcome):
    os.mkfifo(store / "credentials" / CONTEXT)
    code = textwrap.dedent(SIGINT_TRIALS).format(handler=handler, trials=trials, limit=limit)
    env = dict(os.environ, HOME=str(store.parent),
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    busy = spinners()
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    outcomes = []
    try:
        for _ in range(trials):
            assert child.stdout.readline() == "waiting\n"
            for _ in range(signals):
                time.sleep(random.uniform(0.05, 0.5))
                child.send_signal(signal.SIGINT)
                if handler == "own":
                    assert child.stdout.readline() == "handled\n"
            outcomes.append(json.loads(child.stdout.readline()))
        child.wait(HANG_SECONDS)
    finally:
        for process in busy + [child]:
            process.kill()
            process.wait()
    errors = child.stderr.read()
    child.stdout.close()
    child.stderr.close()
    assert child.returncode == 0, errors
    # A wait the signals did not end lasts its whole limit.
    late = [(text, seconds) for text, seconds in outcomes
            if not text.startswith(outcome) or seconds >= SIGINT_LIMIT / 2]
    assert late == [], outcomes
