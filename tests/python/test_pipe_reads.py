"""Credentials served by pipes: a credentials file behind a named pipe whose
writer comes late, or behind a shell's <(cat file), is read whole every
time; a pipe that sends nothing ends the call at its time limit with an
error that says so, or at Ctrl-C."""
import json
import os
import re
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
    import json, os, signal, threading, time
    from _vorla_rs import TableBuilder, VorlaConfig, sql_column

    signal.signal(signal.SIGINT, signal.default_int_handler)
    def send():
        time.sleep(0.3)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    config = VorlaConfig(url="http://127.0.0.1:9")
    threading.Thread(target=send, daemon=True).start()
    try:
        TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
            config=config, timeout_seconds=30)
        outcome = "answer"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except RuntimeError as e:
        outcome = str(e)
    print(json.dumps(outcome))
"""


def test_ctrl_c_ends_the_wait_for_a_silent_pipe(store):
    os.mkfifo(store / "credentials" / CONTEXT)
    env = dict(os.environ, HOME=str(store.parent),
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CTRL_C)], env=env,
                          capture_output=True, text=True, timeout=HANG_SECONDS)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.strip().splitlines()[-1]) == "KeyboardInterrupt"
