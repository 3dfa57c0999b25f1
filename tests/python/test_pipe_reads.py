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


# Its writer is another process: the configuration is made with the
# interpreter lock held, so a thread of this one could not write meanwhile.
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
    pem = open(ca.ca_cert, "rb").read()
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
    assert child.returncode == 0, child.stderr.read()
    # A wait the signals did not end lasts its whole limit.
    late = [(text, seconds) for text, seconds in outcomes
            if not text.startswith(outcome) or seconds >= SIGINT_LIMIT / 2]
    assert late == [], outcomes
