"""Waits of an execution besides its own transfer, under hostile conditions.

The nested road: executions started from a logging handler while another
execution's request is in flight both get their answers whatever the
handler's own lock, the nested request's records reach the handler on the
waiting caller's thread in order, and Ctrl-C or an interrupt raised by a
handler ends both calls. Another thread's token request: Ctrl-C ends the
wait for it, and so does the call's own time limit, as it ends the wait for
another thread's refresh of the command-line tool's token.

Each case runs in its own interpreter, so that a hang fails the case instead
of stalling the suite."""
import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import pytest

# Far above what any case needs; only a hang reaches it.
HANG_SECONDS = 60

PRELUDE = """
    import json, logging, os, signal, sys, threading, time
    from _vorla_rs import TableBuilder, VorlaConfig, reset_rust_log_filter, sql_column
    from stub_servers import EngineStub, StubServer, TokenEndpoint
    from test_request_safety import SlowEngine

    signal.signal(signal.SIGINT, signal.default_int_handler)
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        os.environ.pop(name, None)

    def builder(name):
        return TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name(name)

    class Executes(logging.Handler):
        # Runs `nested` once, for the first "POST" record of the outer call;
        # remembers every record with the thread it was handled on. A plain
        # Handler: handle() holds its lock around emit().
        def __init__(self, nested, raise_on=None):
            super().__init__(level=1)
            self.nested = nested
            self.raise_on = raise_on
            self.seen = []
            self.inner = []

        def emit(self, record):
            text = record.getMessage()
            self.seen.append((threading.get_ident(), text))
            if self.raise_on and text.startswith(self.raise_on) and self.inner:
                raise KeyboardInterrupt
            if text.startswith("POST") and not self.inner:
                self.inner.append("started")
                self.inner[0] = self.nested()

    class WithoutLock(Executes):
        def handle(self, record):
            self.emit(record)

    class SlowToken:
        # A token route that answers after 8 seconds: `asked` is set when a
        # request came, `answered` when it is answered.
        def __init__(self):
            self.token = TokenEndpoint(client_id="cli")
            self.asked = threading.Event()
            self.answered = threading.Event()

        def __call__(self, record):
            self.asked.set()
            time.sleep(8)
            self.answered.set()
            return self.token(record)
            return True

    class Delayed:
        # A route that answers its n-th request after delays[n] seconds (the
        # last delay for later ones) with what `reply` gives for it.
        def __init__(self, delays, reply):
            self.delays = delays
            self.reply = reply
            self.asked = threading.Event()
            self.count = 0
            self.lock = threading.Lock()

        def __call__(self, record):
            with self.lock:
                n = self.count
                self.count += 1
            self.asked.set()
            time.sleep(self.delays[min(n, len(self.delays) - 1)])
            return self.reply(record)

    def tool_store(idp):
        # The command-line tool's store under a new HOME: context "dev" with
        # the issuer `idp` and an expired access token whose refresh token
        # is "old-refresh".
        import tempfile
        from stub_servers import json_reply
        store = os.path.join(tempfile.mkdtemp(), ".dudezero")
        os.environ["HOME"] = os.path.dirname(store)
        os.makedirs(os.path.join(store, "credentials"))
        idp.routes["/.well-known/openid-configuration"] = lambda r: json_reply(
            {"token_endpoint": idp.url("/token")})
        with open(os.path.join(store, "config"), "w") as f:
            f.write("currentContext: dev\\ncontexts:\\n  dev:\\n    server: http://127.0.0.1:9\\n"
                    f"    oidc:\\n      issuer: {idp.url()}\\n      clientId: cli\\n")
        with open(os.path.join(store, "credentials", "dev"), "w") as f:
            f.write("accessToken: old-access\\nrefreshToken: old-refresh\\nexpiresAt: '2000-01-01T00:00:00Z'\\n")
        return store

    def interrupt_main_thread(after, sent_at):
        # SIGINT for the main thread `after` seconds from now; when it went
        # is added to `sent_at`.
        def send():
            time.sleep(after)
            sent_at.append(time.monotonic())
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        threading.Thread(target=send, daemon=True).start()

    class Warnings(logging.Handler):
        # The texts of the records of level WARNING and above.
        def __init__(self):
            super().__init__(level=logging.WARNING)
            self.texts = []

        def emit(self, record):
            self.texts.append(record.getMessage())

    def install(handler):
        logger = logging.getLogger("_vorla_rs.api_client")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(handler)
        reset_rust_log_filter()
"""


def run_program(body, runner=(), prelude=PRELUDE):
    """Runs the case in its own interpreter, after `runner` (a command that
    runs another, such as strace) when one is given: the ended process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = textwrap.dedent(prelude) + textwrap.dedent(body)
    try:
        return subprocess.run([*runner, sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the calls hung: no end after {HANG_SECONDS} s", pytrace=False)


def run_case(body, runner=(), prelude=PRELUDE):
    """The last line the case prints, as JSON; the case must end well."""
    done = run_program(body, runner, prelude)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


ANSWERS = """
    with EngineStub() as engine:
        config = VorlaConfig(url=engine.url())
        builder("warm").execute(config=config)
        handler = {handler}(lambda: builder("inner").execute(config=config))
        install(handler)
        outer = builder("outer").execute(config=config)
        print(json.dumps({{
            "outer": outer["target"], "inner": handler.inner[0]["target"],
            "records": [text.split(" ")[0] + (" " + text.rsplit("target=", 1)[1].split(",")[0]
                                              if "target=" in text else "") for _, text in handler.seen],
            "on_the_main_thread": all(t == threading.main_thread().ident for t, _ in handler.seen),
        }}))
"""


@pytest.mark.parametrize("handler", ["Executes", "WithoutLock"])
def test_both_calls_get_their_answers(handler):
    got = run_case(ANSWERS.format(handler=handler))
    assert (got["outer"], got["inner"]) == ("outer", "inner")
    # The nested request's records arrive while its caller waits, in order,
    # on the caller's own thread.
    assert got["records"] == ["POST outer", "POST inner", "Response", "Response"]
    assert got["on_the_main_thread"]


HANDLER_INTERRUPT = """
    with EngineStub() as engine:
        config = VorlaConfig(url=engine.url())
        builder("warm").execute(config=config)
        handler = Executes(lambda: builder("inner").execute(config=config), raise_on={raise_on!r})
        install(handler)
        try:
            builder("outer").execute(config=config)
            outcome = "answered"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        sent = [json.loads(r.body)["target_node_name"] for r in engine.requests]
        print(json.dumps({{"outcome": outcome, "sent": sent}}))
"""


# A KeyboardInterrupt raised by a handler for one of the nested request's
# records ends the nested call and, through it, the outer one: a record before
# the nested request stops it unsent, the answer's record after it was sent.
@pytest.mark.parametrize("raise_on, sent", [
    ("POST", ["warm"]),
    ("Response", ["warm", "inner"]),
])
def test_an_interrupt_raised_for_a_nested_record_ends_both_calls(raise_on, sent):
    got = run_case(HANDLER_INTERRUPT.format(raise_on=raise_on))
    assert got == {"outcome": "KeyboardInterrupt", "sent": sent}


CTRL_C = """
    with SlowEngine() as engine:
        config = VorlaConfig(url=engine.url())
        builder("warm").execute(config=config)
        install({handler}(lambda: builder("inner").execute(params={{"wait": True}}, config=config)))
        sent_at = []

        def interrupt_once_the_nested_request_waits():
            while len(engine.requests) < 2:
                time.sleep(0.01)
            interrupt_main_thread(0.5, sent_at)

        threading.Thread(target=interrupt_once_the_nested_request_waits, daemon=True).start()
        try:
            builder("outer").execute(config=config)
            outcome = "answered"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        after = time.monotonic() - sent_at[0] if sent_at else None
        deadline = time.monotonic() + 10
        while not engine.outcomes and time.monotonic() < deadline:
            time.sleep(0.01)
        print(json.dumps({{"outcome": outcome, "seconds": after, "server": engine.outcomes,
                          "requests": len(engine.requests)}}))
"""


needs_pthread_kill = pytest.mark.skipif(not hasattr(signal, "pthread_kill"),
                                        reason="the platform cannot send a signal to the main thread")


@needs_pthread_kill
@pytest.mark.parametrize("handler", ["Executes", "WithoutLock"])
def test_ctrl_c_during_a_nested_request(handler):
    got = run_case(CTRL_C.format(handler=handler))
    assert got["outcome"] == "KeyboardInterrupt"
    assert got["seconds"] < 2
    # The nested request was left at once; the outer one was never sent (the
    # first request is the warm-up's).
    assert got["server"] == ["abandoned by the client"]
    assert got["requests"] == 2


TOKEN_HELD_BY_ANOTHER_THREAD = """
    slow_token = SlowToken()
    token, asked, answered = slow_token.token, slow_token.asked, slow_token.answered

    with StubServer({"/token": slow_token}) as idp, EngineStub() as engine:
        config = VorlaConfig(url=engine.url(), oauth_client_id="cli",
                             oauth_token_endpoint=idp.url("/token"))
        first = []
        other = threading.Thread(
            target=lambda: first.append(builder("other").execute(config=config)["target"]))
        other.start()
        asked.wait(30)
        sent_at = []
        interrupt_main_thread(1, sent_at)
        try:
            builder("main").execute(config=config)
            outcome = "answered"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        after = time.monotonic() - sent_at[0]
        other.join()
        print(json.dumps({"outcome": outcome, "seconds": after, "first": first, "token_requests": token.calls,
                          "sent": [json.loads(r.body)["target_node_name"] for r in engine.requests]}))
"""


@needs_pthread_kill
def test_ctrl_c_while_another_thread_fetches_the_token():
    got = run_case(TOKEN_HELD_BY_ANOTHER_THREAD)
    assert got["outcome"] == "KeyboardInterrupt"
    assert got["seconds"] < 2
    # The other thread's call goes on and gets its answer; the interrupted
    # one sent nothing.
    assert (got["first"], got["token_requests"], got["sent"]) == (["other"], 1, ["other"])


CALL_LIMIT_WHILE_ANOTHER_THREAD_FETCHES_THE_TOKEN = """
    slow_token = SlowToken()
    token, asked, answered = slow_token.token, slow_token.asked, slow_token.answered

    with StubServer({"/token": slow_token}) as idp, EngineStub() as engine:
        config = VorlaConfig(url=engine.url(), oauth_client_id="cli",
                             oauth_token_endpoint=idp.url("/token"), timeout_seconds=60)
        first = []
        other = threading.Thread(
            target=lambda: first.append(builder("other").execute(config=config)["target"]))
        other.start()
        asked.wait(30)
        try:
            builder("main").execute(config=config, timeout_seconds=1)
            outcome = "answered"
        except RuntimeError as e:
            outcome = str(e)
        ended_while_fetched = not answered.is_set()
        other.join()
        print(json.dumps({"outcome": outcome, "ended_while_fetched": ended_while_fetched, "first": first,
                          "url": idp.url("/token"), "token_requests": token.calls,
                          "sent": [json.loads(r.body)["target_node_name"] for r in engine.requests]}))
"""


def test_the_calls_own_limit_ends_the_wait_for_another_threads_token():
    """The configuration allows a minute, the call one second: the call gives
    up waiting for the other thread's 8-second token request at its own
    limit, with the failure that request would have had."""
    got = run_case(CALL_LIMIT_WHILE_ANOTHER_THREAD_FETCHES_THE_TOKEN)
    assert got["outcome"] == ("API request failed: OAuth token acquisition failed: Failed fetching token: "
                              f"Request failed: operation timed out for url ({got['url']})")
    assert got["ended_while_fetched"]
    # The other call goes on and gets its answer; the one that gave up sent
    # nothing.
    assert (got["first"], got["token_requests"], got["sent"]) == (["other"], 1, ["other"])


TOOL_REFRESH_BY_ANOTHER_THREAD = """
    slow_token = SlowToken()
    token, asked, answered = slow_token.token, slow_token.asked, slow_token.answered

    with StubServer({"/token": slow_token}) as idp, EngineStub() as engine:
        tool_store(idp)
        config = VorlaConfig(url=engine.url(), timeout_seconds=60)
        other = threading.Thread(target=lambda: builder("other").execute(config=config))
        other.start()
        asked.wait(30)
        try:
            builder("main").execute(config=config, timeout_seconds=1)
            outcome = "answered"
        except RuntimeError as e:
            outcome = str(e)
        ended_while_refreshing = not answered.is_set()
        other.join()
        print(json.dumps({"outcome": outcome, "url": engine.url(engine.PATH),
                          "ended_while_refreshing": ended_while_refreshing, "token_requests": token.calls,
                          "sent": [[json.loads(r.body)["target_node_name"], r.header("Authorization")]
                                   for r in engine.requests]}))
"""


def test_the_calls_own_limit_ends_the_wait_for_another_threads_refresh():
    """The stored token is expired and another thread's refresh of it takes 8
    seconds: a call limited to one second stops waiting for that refresh at
    its limit, without sending the refresh token a second time, and then has
    no time left for its own request."""
    got = run_case(TOOL_REFRESH_BY_ANOTHER_THREAD)
    assert got["outcome"] == f"API request failed: Request failed: operation timed out for url ({got['url']})"
    assert got["ended_while_refreshing"]
    assert got["token_requests"] == 1
    assert got["sent"] == [["other", "Bearer issued-token-1"]]


CALL_LIMIT_ACROSS_REQUESTS = """
    from stub_servers import Reply, json_reply
    limit = {limit}
    hang = 30
    token = TokenEndpoint(client_id="cli")
    road = {road!r}
    # One step of the road takes most of the call's limit; the next one
    # would take far longer than the whole of it.
    slow = limit - 0.5
    if road == "after another thread's failed token request":
        routes = {{"/token": Delayed([slow, hang], lambda r: Reply(503, "busy", "text/plain"))}}
    elif road == "after a slow discovery":
        routes = {{"/token": Delayed([hang], token)}}
    else:
        routes = {{"/token": Delayed([slow], token)}}
    engine_delays = [hang] if road == "after a slow token request" else [0]

    with StubServer(routes) as idp, EngineStub() as engine:
        engine.answer = Delayed(engine_delays, lambda r: json_reply({{"result": "ok"}}))
        if road == "after a slow discovery":
            idp.routes["/.well-known/openid-configuration"] = Delayed(
                [slow], lambda r: json_reply({{"token_endpoint": idp.url("/token")}}))
            config = VorlaConfig(url=engine.url(), oauth_client_id="cli", oauth_issuer=idp.url())
        else:
            config = VorlaConfig(url=engine.url(), oauth_client_id="cli",
                                 oauth_token_endpoint=idp.url("/token"))
        if road == "after another thread's failed token request":
            def other_call():
                try:
                    builder("other").execute(config=config, timeout_seconds=hang)
                except RuntimeError:
                    pass  # the token endpoint's refusal
            threading.Thread(target=other_call, daemon=True).start()
            routes["/token"].asked.wait(30)
        started = time.monotonic()
        try:
            builder("main").execute(config=config, timeout_seconds=limit)
            outcome = "answered"
        except RuntimeError as e:
            outcome = str(e)
        seconds = time.monotonic() - started
        print(json.dumps({{"outcome": outcome, "seconds": seconds, "token": idp.url("/token"),
                          "engine": engine.url(engine.PATH)}}))
"""


@pytest.mark.parametrize("road", ["after another thread's failed token request", "after a slow discovery",
                                  "after a slow token request"])
def test_every_request_of_a_call_gets_what_is_left_of_its_limit(road):
    """One step of the call (a wait for another thread's token request that
    then fails, a discovery, a token request) takes most of the call's limit:
    the next request gets only what is left, so that the call ends at its
    limit, not a whole limit later."""
    limit = 4
    got = run_case(CALL_LIMIT_ACROSS_REQUESTS.format(limit=limit, road=road))
    if road == "after a slow token request":
        failed, url = "API request failed: Request failed: ", got["engine"]
    else:
        failed = "API request failed: OAuth token acquisition failed: Failed fetching token: Request failed: "
        url = got["token"]
    # libcurl's words follow when it timed the request out itself.
    assert re.fullmatch(re.escape(failed + "operation timed out") + r"(: [^\n]*)?" +
                        re.escape(f" for url ({url})"), got["outcome"]), got["outcome"]
    # Without the cut it ends near twice the limit.
    assert got["seconds"] < 1.5 * limit


FORK_DURING_A_REFRESH = """
    from stub_servers import json_reply

    class RevokingProvider:
        # Rotates refresh tokens and revokes the whole family when one is used
        # again. The first refresh is answered once `answer` is set.
        def __init__(self):
            self.token = TokenEndpoint(client_id="cli")
            self.issued = {{"old-refresh"}}
            self.sent = []
            self.asked = threading.Event()
            self.answer = threading.Event()
            self.lock = threading.Lock()

        def __call__(self, record):
            with self.lock:
                sent = record.form()["refresh_token"][0]
                self.sent.append(sent)
                valid = sent in self.issued
                if valid:
                    self.issued.discard(sent)
                else:
                    self.issued.clear()
                first = len(self.sent) == 1
            if not valid:
                return json_reply({{"error": "invalid_grant", "error_description": "reused: family revoked"}}, 400)
            if first:
                self.asked.set()
                self.answer.wait(30)
                if saved == "never":
                    return json_reply({{"error": "temporarily_unavailable"}}, 503)
            with self.lock:
                self.token.refresh_token = f"rotated-{{len(self.sent)}}"
                self.issued.add(self.token.refresh_token)
            return self.token(record)

    provider = RevokingProvider()
    saved = {saved!r}
    with StubServer({{"/token": provider}}) as idp, EngineStub() as engine:
        store = tool_store(idp)
        config = VorlaConfig(url=engine.url(), timeout_seconds=30)
        parents = threading.Thread(target=lambda: builder("parent").execute(config=config))
        parents.start()
        provider.asked.wait(30)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                signal.signal(signal.SIGALRM, signal.SIG_DFL)
                signal.alarm(HANG)  # a hang in the child ends as a failure
                os.close(read_end)
                outcomes = []
                for _ in range(CHILD_CALLS):
                    try:
                        outcomes.append(builder("child").execute(config=config, timeout_seconds=CHILD_LIMIT)["target"])
                    except RuntimeError as e:
                        outcomes.append(str(e))
                os.write(write_end, json.dumps(outcomes).encode())
                code = 0
            finally:
                os._exit(code)
        os.close(write_end)
        if saved == "in time":
            time.sleep(1)  # the child reads the store meanwhile
            provider.answer.set()
        elif saved == "never":
            provider.answer.set()
        _, status = os.waitpid(pid, 0)
        with os.fdopen(read_end) as r:
            child = r.read()
        provider.answer.set()
        parents.join()
        print(json.dumps({{"status": status, "child": json.loads(child) if child else None,
                          "refreshes": provider.sent,
                          "sent": [[json.loads(r.body)["target_node_name"], r.header("Authorization")]
                                   for r in engine.requests]}}))
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="the platform has no fork()")
@pytest.mark.parametrize("saved", ["in time", "too late", "never"])
def test_a_child_forked_during_a_refresh_never_sends_its_refresh_token(saved):
    """A process forks while another of its threads refreshes the tool's
    token with a provider that rotates refresh tokens and revokes them all
    on reuse. The child's call reads the store again until the parent has
    saved the new tokens, and uses them; when they come too late for its
    limit, it fails saying why. Either way the provider sees the refresh
    token once, and the parent's session lives on. When the parent's
    refresh fails, the child's next call no longer waits for it: it goes on
    as after a refresh that failed (here, with the expired token)."""
    child_limit = 20 if saved == "in time" else 2
    child_calls = 2 if saved == "never" else 1
    body = FORK_DURING_A_REFRESH.format(saved=saved)
    got = run_case(f"HANG = {HANG_SECONDS // 2}\nCHILD_LIMIT = {child_limit}\nCHILD_CALLS = {child_calls}\n"
                   + textwrap.dedent(body))
    if (sys.implementation.name == "pypy" and os.WIFSIGNALED(got["status"])
            and os.WTERMSIG(got["status"]) == signal.SIGALRM):
        pytest.xfail("PyPy: the forked child of a threaded process hung inside the interpreter")
    assert os.waitstatus_to_exitcode(got["status"]) == 0
    assert got["refreshes"] == ["old-refresh"]
    parent = ["parent", "Bearer issued-token-1"]
    not_saved = ("API request failed: dudezero token acquisition failed: The refresh token of context 'dev' "
                 "was being refreshed by the parent process when this process was forked, and is not sent "
                 "again, since the provider may have replaced it; no new credentials were saved within the "
                 "time limit")
    if saved == "in time":
        assert got["child"] == ["child"]
        assert sorted(got["sent"]) == [["child", "Bearer issued-token-1"], parent]
    elif saved == "too late":
        assert got["child"] == [not_saved]
        assert got["sent"] == [parent]
    else:
        assert got["child"] == [not_saved, "child"]
        assert sorted(got["sent"]) == [["child", "Bearer old-access"], ["parent", "Bearer old-access"]]


REFRESH_ANSWERED_AFTER_THE_CALL = """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    asked, call_ended = threading.Event(), threading.Event()
    sent = []

    def answer_after_the_call(record):
        # The provider takes the refresh token at once and answers only once
        # the call has given up on it (or after 20 s).
        sent.append(record.form()["refresh_token"][0])
        asked.set()
        call_ended.wait(20)
        time.sleep(0.5)
        return token(record)

    warnings = Warnings()
    install(warnings)
    sent_at = []
    with StubServer({{"/token": answer_after_the_call}}) as idp, EngineStub() as engine:
        store = tool_store(idp)
        config = VorlaConfig(url=engine.url(), timeout_seconds=30)
        if {interrupt}:
            threading.Thread(target=lambda: asked.wait(30) and interrupt_main_thread(0.3, sent_at),
                             daemon=True).start()
        started = time.monotonic()
        try:
            builder("t").execute(config=config, timeout_seconds={limit})
            outcome = "answered"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        except RuntimeError as e:
            outcome = str(e)
        seconds = time.monotonic() - started
        call_ended.set()
        path = os.path.join(store, "credentials", "dev")
        if not {then_exit}:
            waited = time.monotonic()
            while "rotated-refresh" not in open(path).read() and time.monotonic() - waited < 20:
                time.sleep(0.05)
        print(json.dumps({{"outcome": outcome, "seconds": seconds, "path": path, "refreshes": sent,
                          "requests": len(engine.requests), "url": engine.url(engine.PATH),
                          "warnings": warnings.texts}}))
"""


@pytest.mark.parametrize("interrupt, limit, then_exit", [
    (False, 1, False),
    pytest.param(True, "None", False, marks=pytest.mark.skipif(
        not hasattr(signal, "pthread_kill"), reason="the platform cannot send a signal to the main thread")),
    (False, 1, True),
], ids=["time limit", "Ctrl-C", "time limit, then the interpreter exits"])
def test_a_refresh_the_call_gave_up_on_still_saves_the_rotated_tokens(interrupt, limit, then_exit):
    """The provider takes the refresh token and answers only after the call
    gave up on it (its limit, Ctrl-C): the call fails at once as it would
    have, and the rotated tokens still reach the file, also when the
    interpreter exits meanwhile; otherwise the next process would send the
    used refresh token and be logged out."""
    got = run_case(REFRESH_ANSWERED_AFTER_THE_CALL.format(interrupt=interrupt, limit=limit,
                                                          then_exit=then_exit))
    if interrupt:
        assert got["outcome"] == "KeyboardInterrupt"
    else:
        assert got["outcome"] == f"API request failed: Request failed: operation timed out for url ({got['url']})"
    # Well before the provider's 20 s and the configuration's 30 s.
    assert got["seconds"] < 10
    assert (got["refreshes"], got["requests"]) == (["old-refresh"], 0)
    # The call says that the refresh it gave up on goes on.
    assert got["warnings"][0] == ("Token refresh failed for context 'dev', trying fallbacks; the refresh "
                                  "goes on and its tokens are saved when it ends")
    with open(got["path"]) as f:
        assert f.read().startswith("accessToken: issued-token-1\nrefreshToken: rotated-refresh\n")


LONGER_CALL = """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    with StubServer({"/token": Delayed([2], token)}) as idp, EngineStub() as engine:
        store = tool_store(idp)
        builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds=1), timeout_seconds=6)
        with open(os.path.join(store, "credentials", "dev")) as f:
            saved = f.read()
        print(json.dumps({"sent": [r.header("Authorization") for r in engine.requests], "saved": saved}))
"""


def test_a_call_given_more_time_than_its_configuration_gives_its_refresh_as_much():
    """The provider answers the refresh in 2 s, within the call's 6 s but
    past the configuration's 1 s: the call uses the new token, and the file
    holds the rotated one."""
    got = run_case(LONGER_CALL)
    assert got["sent"] == ["Bearer issued-token-1"]
    assert got["saved"].startswith("accessToken: issued-token-1\nrefreshToken: rotated-refresh\n")


# A program that Ctrl-C ends (the KeyboardInterrupt is not caught) while the
# provider has not answered its refresh yet. Its exit says what it waits for,
# and waits for the rotated tokens unless a second Ctrl-C gives them up.
ENDED_BY_CTRL_C = """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    asked = threading.Event()

    def answer(record):
        asked.set()
        time.sleep({answer_after})
        return token(record)

    class SecondCtrlC(logging.Handler):
        def emit(self, record):
            if {again} and record.getMessage().startswith("The program ends while"):
                interrupt_main_thread(0.2, [])

    logging.basicConfig(format="%(levelname)s %(message)s")
    logging.getLogger().addHandler(SecondCtrlC())
    if {own_hook}:  # as a program's error reporter does, after the import
        sys.excepthook = lambda kind, value, traceback: print("own hook:", kind.__name__, file=sys.stderr)
    idp, engine = StubServer({{"/token": answer}}), EngineStub()
    store = tool_store(idp)
    print(os.path.join(store, "credentials", "dev"), flush=True)
    threading.Thread(target=lambda: asked.wait(30) and interrupt_main_thread(0.3, []), daemon=True).start()
    builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds={limit}))
"""


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"),
                    reason="the platform cannot send a signal to the main thread")
@pytest.mark.parametrize("answer_after, again, limit, own_hook, saved", [
    (1.5, False, 20, False, "accessToken: issued-token-1\nrefreshToken: rotated-refresh\n"),
    (1.5, False, 20, True, "accessToken: issued-token-1\nrefreshToken: rotated-refresh\n"),
    # Only the hang guard would end a wait that the second Ctrl-C did not.
    (HANG_SECONDS + 30, True, HANG_SECONDS + 60, False,
     "accessToken: old-access\nrefreshToken: old-refresh\n"),
], ids=["the save is waited for", "the program set its own sys.excepthook", "a second Ctrl-C gives it up"])
def test_a_program_ended_by_ctrl_c_saves_the_refresh_it_started(answer_after, again, limit, own_hook, saved):
    """PyPy runs no atexit function when an unhandled KeyboardInterrupt ends
    the program; the rotated tokens must reach the file on both
    interpreters all the same, whatever sys.excepthook the program set."""
    done = run_program(ENDED_BY_CTRL_C.format(answer_after=answer_after, again=again, limit=limit,
                                              own_hook=own_hook))
    assert done.returncode == -signal.SIGINT, done.stderr
    with open(done.stdout.splitlines()[0]) as f:
        assert f.read().startswith(saved), done.stderr
    assert ("own hook: KeyboardInterrupt\n" in done.stderr) == own_hook, done.stderr
    assert re.search(r"^WARNING The program ends while the token refresh of context 'dev' goes on: waiting "
                     r"at most \d+ s for it to save the new tokens; Ctrl-C ends the wait and gives up the "
                     r"new tokens$", done.stderr, re.M), done.stderr


# Ctrl-C ends the program outside the call that started the refresh. The
# provider answers after 3 s; the first token is issued with no time left,
# so that a second call refreshes again.
ENDED_BY_CTRL_C_ELSEWHERE = """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh", expires_in=0)
    asked = threading.Event()

    def answer(record):
        asked.set()
        time.sleep(3)
        return token(record)

    def ctrl_c_once_asked():
        asked.clear()
        threading.Thread(target=lambda: asked.wait(30) and interrupt_main_thread(0.3, []), daemon=True).start()

    def call_that_leaves_the_refresh():
        try:
            builder("t").execute(config=config, timeout_seconds=1)
        except RuntimeError:
            pass

    logging.basicConfig(format="%(levelname)s %(message)s")
    idp, engine = StubServer({{"/token": answer}}), EngineStub()
    store = tool_store(idp)
    print(os.path.join(store, "credentials", "dev"), flush=True)
    config = VorlaConfig(url=engine.url(), timeout_seconds=20)
{body}
"""

IN_ANOTHER_THREAD = """
    ctrl_c_once_asked()  # while the main thread waits for the thread's call
    call = threading.Thread(target=lambda: builder("t").execute(config=config), daemon=True)
    call.start()
    while call.is_alive():
        call.join(0.05)
"""

THROUGH_A_CHAINING_HOOK = """
    call_that_leaves_the_refresh()
    earlier = sys.excepthook  # as error reporters set theirs, after the calls
    sys.excepthook = lambda kind, value, traceback: earlier(kind, value, traceback)
    raise KeyboardInterrupt
"""

AFTER_RUNNING_THE_EXIT_FUNCTIONS = """
    call_that_leaves_the_refresh()
    import atexit
    atexit._run_exitfuncs()  # waits for the first save
    ctrl_c_once_asked()
    builder("t").execute(config=config)
"""


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"),
                    reason="the platform cannot send a signal to the main thread")
@pytest.mark.parametrize("body, saved", [
    (IN_ANOTHER_THREAD, "issued-token-1"),
    (THROUGH_A_CHAINING_HOOK, "issued-token-1"),
    # CPython's _run_exitfuncs() unregisters them all, its exit's wait too.
    pytest.param(AFTER_RUNNING_THE_EXIT_FUNCTIONS, "issued-token-2", marks=pytest.mark.skipif(
        sys.implementation.name != "pypy", reason="the program's own run of the exit functions ends them")),
], ids=["the call runs in another thread", "the program's hook chains to the one before",
        "the program ran the exit functions before"])
def test_a_program_ended_by_ctrl_c_elsewhere_saves_the_refresh(body, saved):
    done = run_program(ENDED_BY_CTRL_C_ELSEWHERE.format(body=textwrap.indent(textwrap.dedent(body), "    ")))
    assert done.returncode == -signal.SIGINT, done.stderr
    with open(done.stdout.splitlines()[0]) as f:
        assert f.read().startswith(f"accessToken: {saved}\n"), done.stderr


# Ctrl-C ends a call whose refresh goes on; the program catches it, reports
# it through sys.excepthook as frameworks do, and goes on. The provider
# answers only once the report is done.
CAUGHT_AND_REPORTED = """
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    asked, reported = threading.Event(), threading.Event()

    def answer(record):
        asked.set()
        reported.wait(20)
        return token(record)

    warnings = Warnings()
    install(warnings)
    idp, engine = StubServer({"/token": answer}), EngineStub()
    store = tool_store(idp)
    path = os.path.join(store, "credentials", "dev")
    threading.Thread(target=lambda: asked.wait(30) and interrupt_main_thread(0.3, []), daemon=True).start()
    try:
        builder("t").execute(config=VorlaConfig(url=engine.url(), timeout_seconds=40))
    except KeyboardInterrupt:
        sys.excepthook(*sys.exc_info())
    with open(path) as f:
        saved_by_then = f.read()
    said = list(warnings.texts)
    reported.set()
    print(json.dumps({"path": path, "saved by then": saved_by_then, "warnings": said}))
"""


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"),
                    reason="the platform cannot send a signal to the main thread")
def test_an_interrupt_the_program_reports_itself_does_not_wait_for_the_refresh():
    """Only the interpreter's own report of the interrupt that ends the
    program waits for the save (PyPy); the program's own report returns at
    once and says nothing of an end, and the exit still saves."""
    done = run_program(CAUGHT_AND_REPORTED)
    assert done.returncode == 0, done.stderr
    assert "KeyboardInterrupt" in done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    assert got["saved by then"].startswith("accessToken: old-access\nrefreshToken: old-refresh\n")
    assert not [text for text in got["warnings"] if text.startswith("The program ends")], got["warnings"]
    with open(got["path"]) as f:
        assert f.read().startswith("accessToken: issued-token-1\nrefreshToken: rotated-refresh\n")


# A console that shows tracebacks through its own write(), as remote and
# graphical consoles do: code.InteractiveConsole does so only while
# sys.excepthook is the interpreter's own.
CONSOLE = """
    import code, io, json, sys

    class Console(code.InteractiveConsole):
        def __init__(self):
            super().__init__()
            self.written = []

        def write(self, data):
            self.written.append(data)

    def shown_by_the_console():
        console, stderr = Console(), sys.stderr
        sys.stderr = io.StringIO()
        try:
            console.push("1/0")
        finally:
            sys.stderr = stderr
        return any("ZeroDivisionError" in text for text in console.written)
"""

# Once a call's refresh that went on past it has saved, and a later call.
CONSOLE_AFTER_A_REFRESH = CONSOLE + """
    sys.excepthook = sys.__excepthook__  # the exceptiongroup backport that a test module imports replaced it
    token = TokenEndpoint(client_id="cli", refresh_token="rotated-refresh")
    with StubServer({"/token": Delayed([2], token)}) as idp, EngineStub() as engine:
        store = tool_store(idp)
        config = VorlaConfig(url=engine.url(), timeout_seconds=20)
        try:
            builder("t").execute(config=config, timeout_seconds=1)
        except RuntimeError:
            pass  # the refresh goes on past the call
        path = os.path.join(store, "credentials", "dev")
        while "rotated-refresh" not in open(path).read():
            time.sleep(0.05)
        builder("t").execute(config=config)
        print(json.dumps(shown_by_the_console()))
"""

# In a child forked while another thread of its parent was in a call, once
# the child's own call ended: that thread is not the child's.
CONSOLE_IN_A_CHILD = CONSOLE + """
    from stub_servers import Reply
    sys.excepthook = sys.__excepthook__  # as above
    answer = Delayed([3], lambda r: Reply(200, '{"target": "t"}'))
    with EngineStub(answer=answer) as slow:
        other = threading.Thread(target=lambda: builder("t").execute(config=VorlaConfig(url=slow.url())))
        other.start()
        answer.asked.wait(30)
        pid = os.fork()
        if pid == 0:
            try:
                builder("t").execute(config=VorlaConfig(url="http://127.0.0.1:9"), timeout_seconds=1)
            except RuntimeError:
                pass
            print(json.dumps(shown_by_the_console()), flush=True)
            os._exit(0)
        os.waitpid(pid, 0)
        other.join()
"""


@pytest.mark.parametrize("program, prelude", [
    (CONSOLE + "    import _vorla_rs\n    print(json.dumps(shown_by_the_console()))\n", ""),
    (CONSOLE_AFTER_A_REFRESH, PRELUDE),
    pytest.param(CONSOLE_IN_A_CHILD, PRELUDE, marks=pytest.mark.skipif(
        not hasattr(os, "fork"), reason="the platform cannot fork")),
], ids=["after the import", "after a refresh that went on past its call",
        "in a child forked while another thread was in a call"])
def test_a_console_shows_tracebacks_itself_when_no_refresh_goes_on(program, prelude):
    assert run_case(program, prelude=prelude) is True


# A native library's SIGINT handler that calls the one it replaced: put in
# place after the module's first call (in front of the module's own, on
# PyPy), or before it with a thread of the library's held inside it while
# the process forks. Ctrl-C must still reach the interpreter's handler.
NATIVE_HANDLER = """
    import _vorla_signal_probe as probe

    def first_call():  # a call's waits watch the interpreter's handler
        try:
            builder("t").execute(config=VorlaConfig(url="http://127.0.0.1:9"), timeout_seconds=1)
        except RuntimeError:
            pass

    def interrupted():
        try:
            os.kill(os.getpid(), signal.SIGINT)
            end = time.monotonic() + 5
            while time.monotonic() < end:
                sum(range(100))
            return False
        except KeyboardInterrupt:
            return True

    {case}
"""

NATIVE_CASES = {
    "installed_after_the_first_call": """
        first_call()
        probe.install()
        first_call()
        print(json.dumps({"interrupted": interrupted(), "library_saw": probe.seen_count()}))
    """,
    "forked_while_another_thread_handles": """
        probe.install()
        first_call()
        probe.hold_a_thread()
        pid = os.fork()
        if pid == 0:
            os._exit(0 if interrupted() else 3)
        _, status = os.waitpid(pid, 0)
        try:
            probe.release()  # its SIGINT then reaches this process's handler
            interrupted()
        except KeyboardInterrupt:
            pass
        print(json.dumps({"interrupted": os.waitstatus_to_exitcode(status) == 0,
                          "library_saw": probe.seen_count()}))
    """,
}


@pytest.mark.skipif(not hasattr(os, "fork"), reason="POSIX signals only")
@pytest.mark.parametrize("case", sorted(NATIVE_CASES))
def test_ctrl_c_reaches_the_interpreter_through_a_native_chaining_handler(case):
    body = textwrap.dedent(NATIVE_CASES[case]).strip().replace("\n", "\n    ")
    got = run_case(NATIVE_HANDLER.replace("{case}", body))
    assert got["interrupted"], got
    assert got["library_saw"] >= 1, got


FORK_WHILE_ANOTHER_THREAD_WAITS = """
    import tempfile
    road = {road!r}
    for name in list(os.environ):
        if name.startswith("VORLA_API_") or name == "SSL_CERT_FILE":
            os.environ.pop(name)
    home = tempfile.mkdtemp()
    os.environ["HOME"] = home
    if road == "the default configuration's first load":
        os.makedirs(os.path.join(home, ".dudezero"))
        fifo = os.path.join(home, ".dudezero", "config")  # the tool's configuration
    else:
        fifo = os.path.join(home, "trust")
        os.environ["SSL_CERT_FILE"] = fifo
    os.mkfifo(fifo)

    def reading_the_fifo():
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{{fd}}") == fifo:
                    return True
            except OSError:
                pass
        return False

    with EngineStub() as engine:
        if road == "a configuration's client build":
            config = VorlaConfig(url=engine.url(), timeout_seconds=30)
        def waiting_call():
            try:
                if road == "the default configuration's first load":
                    builder("parent").execute(timeout_seconds=30)
                else:
                    builder("parent").execute(config=config)
            except RuntimeError:
                pass  # the pipe's empty text, given once the child is done
        parents = threading.Thread(target=waiting_call)
        parents.start()
        while not reading_the_fifo():
            time.sleep(0.01)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                signal.signal(signal.SIGALRM, signal.SIG_DFL)
                signal.alarm(HANG)  # a hang in the child ends as a failure
                os.close(read_end)
                # The child's own load and build read no pipe.
                os.environ["HOME"] = tempfile.mkdtemp()
                os.environ.pop("SSL_CERT_FILE", None)
                os.environ["VORLA_API_URL"] = engine.url()
                outcomes = []
                for _ in range(2):
                    try:
                        if road == "the default configuration's first load":
                            outcomes.append(builder("child").execute(timeout_seconds=CHILD_LIMIT)["target"])
                        else:
                            outcomes.append(builder("child").execute(config=config,
                                                                     timeout_seconds=CHILD_LIMIT)["target"])
                    except RuntimeError as e:
                        outcomes.append(str(e))
                os.write(write_end, json.dumps(outcomes).encode())
                code = 0
            finally:
                os._exit(code)
        os.close(write_end)
        _, status = os.waitpid(pid, 0)
        with os.fdopen(read_end) as r:
            child = r.read()
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))  # an end of file for the parent's wait
        parents.join()
        print(json.dumps({{"status": status, "child": json.loads(child) if child else None}}))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="forks and reads /proc/self/fd")
@pytest.mark.parametrize("road", ["the default configuration's first load", "a configuration's client build"])
def test_a_child_forked_while_another_thread_waits_under_a_lock_does_its_own_work(road):
    """Another thread waits for a pipe while it holds the lock of the default
    configuration's first load, or of a configuration's client build, when
    the process forks. That thread is not in the child, so its work counts
    as not done there, and the child never waits for a lock nobody will
    release. Its first call fails at once, saying why, rather than read the
    pipe a second time (the two processes would share out its bytes, and
    the parent's load would miss them); the next one loads or builds its
    own."""
    body = FORK_WHILE_ANOTHER_THREAD_WAITS.format(road=road)
    got = run_case(f"HANG = {HANG_SECONDS // 2}\nCHILD_LIMIT = 10\n" + textwrap.dedent(body))
    if (sys.implementation.name == "pypy" and os.WIFSIGNALED(got["status"])
            and os.WTERMSIG(got["status"]) == signal.SIGALRM):
        pytest.xfail("PyPy: the forked child of a threaded process hung inside the interpreter")
    assert os.waitstatus_to_exitcode(got["status"]) == 0
    cut = {
        "the default configuration's first load":
            "Failed to load the default configuration: another thread was reading it from a pipe "
            "when this process was forked, and a pipe's text cannot be read twice; the next call "
            "loads it again",
        "a configuration's client build":
            "Failed to create API client: another thread was reading its files from a pipe when "
            "this process was forked, and a pipe's text cannot be read twice; the next call "
            "builds it again",
    }[road]
    assert got["child"] == [cut, "child"]
