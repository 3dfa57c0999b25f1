"""The calculation request under hostile conditions: a connection that dies
after the request went out, Ctrl-C and exits asked for while a request
waits, and os.fork() with pooled connections."""
import gc
import json
import logging
import os
import select
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

from _vorla_rs import TableBuilder, VorlaConfig, execute_nodes, reset_rust_log_filter, sql_column
from stub_servers import EngineStub, RawEngine, json_reply, raw_json_answer
from test_execute import clean_environment  # noqa: F401  (autouse: no proxies, an empty home)
from test_log_bridge import Collect


def builder():
    return TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t")


def params_of(body):
    return json.loads(body)["params"]


def wait_for(condition, seconds=10):
    """Waits for something another thread or process does; never a check of speed."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


# A small body travels with the request head, a large one after it.
@pytest.mark.parametrize("padding", [0, 300_000], ids=["small-body", "large-body"])
def test_a_request_that_may_have_reached_the_server_is_not_sent_again(padding):
    def serve(conn, number, head, body):
        # The first request of a connection is answered; the second is read
        # whole and the connection closed without an answer (a worker that
        # died while calculating).
        if number == 1:
            raw_json_answer(conn, {"result": params_of(body)["call"]})
            return True
        return False

    with RawEngine(serve) as engine:
        config = VorlaConfig(url=engine.url())
        t = builder()
        assert t.execute(params={"call": 1}, config=config) == 1
        with pytest.raises(RuntimeError) as failed:
            t.execute(params={"call": 2, "padding": "p" * padding}, config=config)
        assert str(failed.value).startswith("API request failed: Request failed: ")
        assert engine.url() in str(failed.value)
        # The next call works, on a new connection.
        assert t.execute(params={"call": 3}, config=config) == 3
        # One POST per call; the third on another connection than the first two.
        calls = [(conn, params_of(body)["call"]) for conn, _, body in engine.requests]
        assert [call for _, call in calls] == [1, 2, 3]
        assert calls[0][0] == calls[1][0] != calls[2][0]


# A close in the middle of the headers; libcurl takes it for the end of an
# answer with no body, which a Csv answer would have returned as "".
@pytest.mark.parametrize("cut", [
    b"HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Le",
    b"HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n",
    b"HTTP/1.1 200 OK\r\n",
], ids=["mid-line", "after-a-line", "after-the-status"])
@pytest.mark.parametrize("output_format", ["CSV", None])
def test_headers_cut_short_fail_the_request(cut, output_format):
    answers = iter([cut])

    def serve(conn, number, head, body):
        reply = next(answers, None)
        if reply is None:
            raw_json_answer(conn, {"result": "whole"})
        else:
            conn.sendall(reply)
        return False

    with RawEngine(serve) as engine:
        config = VorlaConfig(url=engine.url())
        with pytest.raises(RuntimeError) as failed:
            execute_nodes(builder().build_json(), "t", config=config, output_format=output_format)
        assert "Request failed: error receiving answer: connection closed before the headers ended" in str(
            failed.value)
        # The next call gets its answer on a new connection.
        assert execute_nodes(builder().build_json(), "t", config=config) == "whole"


def answer_with_head(lines, body):
    return b"HTTP/1.1 200 OK\r\n" + b"".join(line + b"\r\n" for line in lines) + b"\r\n" + body


RESULT = b'{"result": 5}'  # 13 bytes


def engine_answering(answers):
    """A raw engine that gives `answers` in turn, one a request, and then a
    result of 5 to every request."""
    left = iter(answers)

    def serve(conn, number, head, body):
        conn.sendall(next(left, None) or answer_with_head([b"Content-Length: 13"], RESULT))
        return True

    return RawEngine(serve)


def expect_outcome(config, engine, message):
    """An execute returns 5 (`message` None) or fails with `message`."""
    if message is None:
        assert builder().execute(config=config) == 5
    else:
        with pytest.raises(RuntimeError) as failed:
            builder().execute(config=config)
        assert str(failed.value) == \
            f"API request failed: Request failed: {message} for url ({engine.url()}/api/v1/calculate/single)"


# An answer whose end cannot be known for sure, or whose head is past any
# real server's, fails with what was wrong, and its connection (left open by
# the server) is not used again. A length repeated alike is one length.
@pytest.mark.parametrize("answer, message", [
    (answer_with_head([b"Content-Length: 13", b"Content-Length: 17"], RESULT + b"tail"),
     "invalid HTTP answer: two different Content-Length values"),
    (answer_with_head([b"Content-Length: 17", b"Content-Length: 13"], RESULT + b"tail"),
     "invalid HTTP answer: two different Content-Length values"),
    (answer_with_head([b"Content-Length: 13, 17"], RESULT + b"tail"),
     "invalid HTTP answer: two different Content-Length values"),
    (answer_with_head([b"X-Large: " + b"a" * 200_000, b"Content-Length: 13"], RESULT),
     "error receiving answer: the answer's headers are too large"),
    (answer_with_head([b"X-Line-%d: %s" % (i, b"b" * 1000) for i in range(400)] + [b"Content-Length: 13"], RESULT),
     "error receiving answer: the answer's headers are too large"),
    (answer_with_head([b"Content-Length: 13", b"content-length:13 "], RESULT), None),
    (answer_with_head([b"Content-Length: 13,13", b"Content-Length: 13"], RESULT), None),
], ids=["lengths-13-17", "lengths-17-13", "length-list-13-17", "one-200k-line", "400k-of-lines",
        "same-length-twice", "same-length-listed"])
def test_answers_whose_framing_is_not_trusted_fail(answer, message):
    with engine_answering([answer]) as engine:
        config = VorlaConfig(url=engine.url())
        expect_outcome(config, engine, message)
        assert builder().execute(config=config) == 5
        # A new connection after a refused answer; the same one after an accepted one.
        assert [conn for conn, _, _ in engine.requests] == ([1, 1] if message is None else [1, 2])


def filler(size):
    """Head lines of `size` bytes in all with their ends, each far below
    libcurl's line limit."""
    lines = [b"X-Filler-%05d: %s" % (i, b"f" * 9_982) for i in range(size // 10_000)]
    if size % 10_000:
        lines.append(b"X-Filler-End: " + b"f" * (size % 10_000 - 16))
    return lines


def head_only(first_lines, size):
    return first_lines + b"".join(line + b"\r\n" for line in filler(size)) + b"\r\n"


REDIRECT = b"HTTP/1.1 307 Temporary Redirect\r\nLocation: /api/v1/calculate/single\r\nContent-Length: 0\r\n"
INTERIM = b"HTTP/1.1 103 Early Hints\r\n"


# The head size limit holds for each answer on its own: redirects and
# interim answers large together but not alone pass, one answer past it
# fails wherever it stands in the chain. (libcurl's own limit on the heads
# of a whole exchange, 300 KiB in 7.88, is not reached.)
@pytest.mark.parametrize("answers, message", [
    ([head_only(REDIRECT, 95_000)] * 3 + [answer_with_head([b"Content-Length: 13"], RESULT)], None),
    ([head_only(INTERIM, 95_000) * 2 + answer_with_head(filler(80_000) + [b"Content-Length: 13"], RESULT)], None),
    ([head_only(REDIRECT, 20_000), answer_with_head(filler(270_000) + [b"Content-Length: 13"], RESULT)],
     "error receiving answer: the answer's headers are too large"),
], ids=["three-redirects", "interim-answer", "large-after-a-redirect"])
def test_head_limit_counts_each_answer(answers, message):
    with engine_answering(answers) as engine:
        expect_outcome(VorlaConfig(url=engine.url()), engine, message)
        assert len(engine.requests) == len(answers)  # each answer was asked for


@pytest.fixture
def client_logger():
    """The client's logger with a collecting handler; level set by the test."""
    logger = logging.getLogger("_vorla_rs.api_client")
    handler = Collect()
    old = logger.level
    logger.addHandler(handler)
    yield logger
    logger.removeHandler(handler)
    logger.setLevel(old)
    reset_rust_log_filter()


class SlowEngine(RawEngine):
    """Answers a request whose params ask to wait only after 10 s, or not at
    all when the client goes away first; every other request at once.
    `outcomes` tells what became of each waiting request."""

    def __init__(self):
        self.outcomes = []
        super().__init__(self._serve)

    def _serve(self, conn, number, head, body):
        params = params_of(body)
        if params.get("wait"):
            readable, _, _ = select.select([conn], [], [], 10)
            if readable and not conn.recv(1):
                self.outcomes.append("abandoned by the client")
                return False
            self.outcomes.append("answered")
        raw_json_answer(conn, {"result": "ok"})
        return True


@pytest.fixture
def sigint_in(monkeypatch):
    """Sends SIGINT to the main thread after `seconds`, with Python's own
    handler installed."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals are handled on the main thread only")
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    timers = []

    def start(seconds):
        main = threading.main_thread().ident
        send = ((lambda: signal.pthread_kill(main, signal.SIGINT)) if hasattr(signal, "pthread_kill")
                else (lambda: os.kill(os.getpid(), signal.SIGINT)))
        timer = threading.Timer(seconds, send)
        timers.append(timer)
        timer.start()

    yield start
    for timer in timers:
        timer.join()
    signal.signal(signal.SIGINT, old)


def run_table(config, timeout_seconds):
    return builder().execute(params={"wait": True}, config=config, timeout_seconds=timeout_seconds)


def run_nodes(config, timeout_seconds):
    return execute_nodes(builder().build_json(), "t", params={"wait": True}, config=config)


@pytest.mark.parametrize("call, level, timeout_seconds", [
    (run_table, logging.WARNING, None),
    (run_table, logging.INFO, None),
    (run_table, logging.DEBUG, 10 ** 6),
    # The request fails when its time limit ends, after the signal: the
    # Warn record must not swallow the interrupt.
    (run_table, logging.DEBUG, 2),
    (run_nodes, logging.INFO, None),
], ids=["execute-warning", "execute-info", "execute-debug-huge-limit", "execute-failing", "execute_nodes-info"])
def test_ctrl_c_ends_a_waiting_request(client_logger, sigint_in, call, level, timeout_seconds):
    client_logger.setLevel(level)
    reset_rust_log_filter()
    with SlowEngine() as engine:
        config = VorlaConfig(url=engine.url())
        assert builder().execute(config=config) == "ok"  # the client is made and a connection pooled
        sigint_in(0.3)
        with pytest.raises(KeyboardInterrupt):
            call(config, timeout_seconds)
        # The request was left at once and its connection closed, not kept.
        assert wait_for(lambda: engine.outcomes)
        assert engine.outcomes == ["abandoned by the client"]
        # The same configuration works on, on a new connection.
        assert builder().execute(config=config) == "ok"
        assert [conn for conn, _, _ in engine.requests] == [1, 1, 2]


# Runs inside a private network and mount namespace whose only name server
# takes queries and never answers: brings the loopback interface up, serves
# port 53, and executes against a name that only that server could resolve,
# with a SIGINT to itself after 1 s. Prints what happened as JSON.
HANGING_LOOKUP_CHILD = r"""
import fcntl, json, signal, socket, struct, sys, threading, time
from _vorla_rs import TableBuilder, VorlaConfig, sql_column

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH14x", b"lo", 0)))[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
name_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
name_server.bind(("127.0.0.1", 53))
queried = threading.Event()
threading.Thread(target=lambda: (name_server.recvfrom(512), queried.set()), daemon=True).start()

signal.signal(signal.SIGINT, signal.default_int_handler)
sent = []
def interrupt():
    sent.append(time.monotonic())
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Timer(1.0, interrupt).start()
outcome = "no exception"
try:
    TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
        config=VorlaConfig(url="http://never-answers.invalid-test.example/"), timeout_seconds=120)
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except Exception as e:
    outcome = repr(e)
ended = time.monotonic()
print(json.dumps({"outcome": outcome, "queried": queried.is_set(),
                  "after_signal": ended - sent[0] if sent else None}))
"""


def namespace_refusal():
    """Why a private network and mount namespace cannot be made here, or None."""
    if not sys.platform.startswith("linux"):
        return "network namespaces are Linux only"
    if os.geteuid() != 0:
        return "making a network namespace needs root (CAP_SYS_ADMIN)"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "unshare and mount (util-linux) are not installed"
    probe = subprocess.run(["unshare", "-mn", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return f"unshare -mn is refused here: {probe.stderr.strip()}"
    return None


def test_ctrl_c_ends_a_hanging_name_lookup(tmp_path):
    refusal = namespace_refusal()
    if refusal:
        pytest.skip(refusal)
    # Two tries of 5 s each: without an end to the wait, the request would
    # only be left after about 10 s.
    (tmp_path / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")
    (tmp_path / "hosts").write_text("127.0.0.1 localhost\n")
    (tmp_path / "nsswitch.conf").write_text("hosts: files dns\n")
    mounts = [f"mount --bind {tmp_path / 'resolv.conf'} /etc/resolv.conf",
              f"mount --bind {tmp_path / 'hosts'} /etc/hosts"]
    if os.path.exists("/etc/nsswitch.conf"):
        mounts.append(f"mount --bind {tmp_path / 'nsswitch.conf'} /etc/nsswitch.conf")
    env = {name: value for name, value in os.environ.items() if not name.lower().endswith("_proxy")}
    env.update(PYTHONPATH=os.pathsep.join(p for p in sys.path if p), HOME=str(tmp_path))
    child = subprocess.run(
        ["unshare", "-mn", "sh", "-c", " && ".join(mounts) + ' && exec "$0" -c "$1"',
         sys.executable, HANGING_LOOKUP_CHILD],
        env=env, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout.strip().splitlines()[-1])
    assert result["queried"], "the lookup never reached the name server"
    assert result["outcome"] == "KeyboardInterrupt"
    assert result["after_signal"] < 2


class RaiseOn(logging.Handler):
    def __init__(self, prefix, exception):
        super().__init__(level=1)
        self.prefix = prefix
        self.exception = exception

    def emit(self, record):
        if record.getMessage().startswith(self.prefix):
            raise self.exception


@pytest.mark.parametrize("logger_name, prefix, entry", [
    ("_vorla_rs.api_client", "Vorla API client created", "execute"),
    ("_vorla_rs.api_client", "POST ", "execute"),
    ("_vorla_rs.table_builder", "execute_nodes", "execute_nodes"),
    ("_vorla_rs.api_client", "Response from", "execute_nodes"),
])
@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit(3)], ids=["KeyboardInterrupt", "SystemExit"])
def test_interrupt_raised_by_a_logging_handler_ends_the_call(logger_name, prefix, entry, exception):
    logger = logging.getLogger(logger_name)
    handler = RaiseOn(prefix, exception)
    old = logger.level
    logger.setLevel(logging.DEBUG)
    with EngineStub() as engine:
        config = VorlaConfig(url=engine.url())
        if prefix != "Vorla API client created":
            builder().execute(config=config)
        logger.addHandler(handler)
        reset_rust_log_filter()
        try:
            with pytest.raises(type(exception) if isinstance(exception, BaseException) else exception):
                if entry == "execute":
                    builder().execute(config=config)
                else:
                    execute_nodes(builder().build_json(), "t", config=config)
        finally:
            logger.removeHandler(handler)
            logger.setLevel(old)
            reset_rust_log_filter()
        calls_before = 0 if prefix == "Vorla API client created" else 1
        # A record before the request stops it before anything is sent; the
        # answer's record comes after it was sent once.
        sent = 1 if prefix == "Response from" else 0
        assert len(engine.requests) == calls_before + sent
        assert builder().execute(config=config)["target"] == "t"


@pytest.mark.skipif(not hasattr(os, "fork"), reason="the platform has no fork()")
def test_a_forked_child_never_uses_the_parents_connections():
    def answer(record):
        params = params_of(record.body)
        if params.get("slow"):
            time.sleep(1)  # still in flight in the parent when it forks
        return json_reply({"result": params["id"]})

    with EngineStub(answer) as engine:
        config = VorlaConfig(url=engine.url())

        def call(tag, **more):
            return builder().execute(params={"id": tag, **more}, config=config, timeout_seconds=20)

        assert call("parent-warm") == "parent-warm"
        in_flight = []
        worker = threading.Thread(target=lambda: in_flight.append(call("parent-slow", slow=True)))
        worker.start()
        assert wait_for(lambda: len(engine.requests) == 2)
        # A second connection, idle in the pool at the fork.
        assert call("parent-idle") == "parent-idle"
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                # A hang in the child must end as a failure, not stall the run.
                signal.signal(signal.SIGALRM, signal.SIG_DFL)
                signal.alarm(120)
                wrong = [i for i in range(100) if call(f"child-{i}") != f"child-{i}"]
                del config
                gc.collect()  # the child's own connections go; the parent's stay untouched
                code = 0 if not wrong else 2
            finally:
                os._exit(code)
        wrong = [i for i in range(100) if call(f"parent-{i}") != f"parent-{i}"]
        _, status = os.waitpid(pid, 0)
        worker.join()
        if (sys.implementation.name == "pypy" and os.WIFSIGNALED(status)
                and os.WTERMSIG(status) == signal.SIGALRM):
            # Seen once on PyPy 3.11: the child hung on a lock inside the
            # interpreter's own runtime (no frame of this module on its
            # stack), taken by another of the process's threads at the fork.
            pytest.xfail("PyPy: the forked child of a threaded process hung inside the interpreter")
        assert (wrong, os.waitstatus_to_exitcode(status), in_flight) == ([], 0, ["parent-slow"])
        # The parent's connections work on after the child ended.
        assert call("parent-last") == "parent-last"
        owners = {}
        for r in engine.requests:
            owners.setdefault(r.peer, set()).add(params_of(r.body)["id"].split("-")[0])
        assert sorted(map(sorted, owners.values())).count(["parent"]) == 2
        assert all(len(o) == 1 for o in owners.values())
        assert len(engine.requests) == 204
