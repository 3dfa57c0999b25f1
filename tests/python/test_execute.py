"""TableBuilder.execute and execute_nodes against a local engine stub: the
order of steps and their errors, the request on the wire, answers in every
format, the interpreter lock released and the builder held during a
request, nested executions from a logging handler, connection reuse."""
import json
import logging
import threading
import time

import pytest

import _vorla_transport_probe as probe
from _vorla_rs import TableBuilder, VorlaConfig, execute_nodes, sql_column
from helpers import raises
from stub_servers import EngineStub, Reply
from test_value_convert import same_values

ENV = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
       "NO_PROXY", "no_proxy", "SSL_CERT_FILE"]


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path):
    for name in ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))


@pytest.fixture
def engine():
    with EngineStub() as e:
        yield e


def builder():
    return TableBuilder([sql_column("a", "Int", "v", "p_a"), sql_column("b", "Int", "v", "p_b")])


def config_for(engine, **kwargs):
    return VorlaConfig(url=engine.url(), **kwargs)


def test_request_on_the_wire(engine):
    t = builder().set_table_name("result_table")
    answer = t.execute(params={"b": 1, "a": [True, None], "B": "x"}, config=config_for(engine, tenant="acme"),
                       api_token="Bearer call", write_to="sink")
    [r] = engine.requests
    assert (r.method, r.path) == ("POST", "/api/v1/calculate/single")
    # Compact body, members in order, params by key bytes.
    assert r.body.decode() == json.dumps({
        "graph_nodes": json.loads(t.build_json()), "target_node_name": "result_table",
        "params": {"B": "x", "a": [True, None], "b": 1}, "output": "sink"}, separators=(",", ":"))
    assert r.header("Authorization") == "Bearer call"
    assert r.header("x-tenant-id") == "acme"
    assert r.header("Accept") == "application/json"
    assert r.header("Content-Type") == "application/json"
    assert sorted(r.header_names()) == ["accept", "authorization", "content-length", "content-type", "host",
                                         "x-tenant-id"]
    assert answer == {"target": "result_table", "nodes": [n["name"] for n in json.loads(t.build_json())],
                      "params": {"B": "x", "a": [True, None], "b": 1}}


def test_url_override_trailing_slashes_and_static_token(engine):
    engine.routes["/base" + EngineStub.PATH] = engine.routes[EngineStub.PATH]
    builder().execute(config=VorlaConfig(url="http://127.0.0.1:9", auth_token="Token s"),
                      url=engine.url("/base///"))
    [r] = engine.requests
    assert r.path == "/base/api/v1/calculate/single"
    assert r.header("Authorization") == "Token s"
    assert json.loads(r.body)["params"] == {} and "output" not in json.loads(r.body)


@pytest.mark.parametrize("fmt, reply, expected", [
    ("JSON", Reply(200, '{"result": [1, 18446744073709551615, -9223372036854775808]}'),
     [1, 1.8446744073709552e19, -9223372036854775808]),
    ("json", Reply(200, '{"b": 1, "a": 2}'), {"b": 1, "a": 2}),
    ("csv", Reply(200, "x\ncaf\xe9\n".encode("latin-1"), "text/csv; charset=ISO-8859-1"), "x\ncaf\xe9\n"),
    ("Table", Reply(200, b"bad \xff", "text/plain"), "bad \ufffd"),
    ("table", Reply(200, "", "text/plain"), ""),
    ("parquet", Reply(200, b"PAR1\x00\xff", "application/octet-stream"), b"PAR1\x00\xff"),
    ("parquet", Reply(200, b""), b""),
])
def test_answer_formats(engine, fmt, reply, expected):
    engine.answer = lambda r: reply
    answer = builder().execute(config=config_for(engine), output_format=fmt)
    assert answer == expected and type(answer) is type(expected)
    if isinstance(answer, dict):
        assert list(answer) == list(expected)
    accept = {"json": "application/json", "csv": "text/csv", "table": "text/plain",
              "parquet": "application/parquet"}[fmt.lower()]
    assert engine.requests[0].header("Accept") == accept


NEG_ZERO = -0.0

# JSON answers as the execution reads and converts them: (body, Python value).
# Numbers a plain JSON reader would give as ints (beyond 64 bits, -0) are
# floats here, in the answer's value and not elsewhere in the body.
JSON_ANSWERS = [
    ('[1, 2.5, "x", null, true, {"b": 1, "a": [false]}]', [1, 2.5, "x", None, True, {"b": 1, "a": [False]}]),
    ('{"result": {"b": 1, "a": 2, "b": 3}}', {"b": 3, "a": 2}),
    ('{"a": 1, "result": 2, "result": [3]}', [3]),
    ('{"Result": 1}', {"Result": 1}),
    ('{"result": -0}', NEG_ZERO),
    ('{"result": [0, -0.0, 0.0, -1]}', [0, NEG_ZERO, 0.0, -1]),
    ("10000000000000000000000", 1e22),
    ('{"result": [9223372036854775807, 9223372036854775808, -9223372036854775808, '
     '-9223372036854775809, 18446744073709551616]}',
     # (float() keeps PyPy's compiler from sharing the constant with the equal int)
     [9223372036854775807, float(2 ** 63), -9223372036854775808, float(-2 ** 63),
      1.8446744073709552e19]),
    ('{"other": [18446744073709551616, -0], "result": [1, 1e2]}', [1, 100.0]),
    ('{"result": "caf\\u00e9 \\ud83d\\ude00 \u00e9"}', "caf\u00e9 \U0001f600 \u00e9"),
    ("[" * 128 + "]" * 128, eval("[" * 128 + "]" * 128)),
]


@pytest.mark.parametrize("body, expected", JSON_ANSWERS)
def test_json_answers(body, expected):
    same_values(probe.decode_json(body.encode()), expected)


# Large answers (PyPy checks those beside the making of its objects), one
# just past the size from which it does and one of megabytes: plain, with a
# number at the very end that is not plain, and cut short.
LARGE_ROWS = [{"id": i, "name": f"caf\u00e9 {i}", "share": i / 4, "tags": ["a", None, True]}
              for i in range(30000)]


def large_body(rows):
    return '{"result":[' + ",".join(json.dumps(r, ensure_ascii=i % 2 == 0)
                                    for i, r in enumerate(LARGE_ROWS[:rows]))


LARGE_BODY = large_body(len(LARGE_ROWS))


@pytest.mark.parametrize("rows", [2500, len(LARGE_ROWS)])
@pytest.mark.parametrize("end, last", [
    (",1]}", 1),
    (",-0]}", NEG_ZERO),
    (",18446744073709551616]}", 1.8446744073709552e19),
])
def test_large_json_answers(engine, rows, end, last):
    body = large_body(rows)
    assert len(body) > (1 << 20 if rows == len(LARGE_ROWS) else 128 << 10)
    engine.answer = lambda r: Reply(200, body + end)
    same_values(builder().execute(config=config_for(engine)), LARGE_ROWS[:rows] + [last])


@pytest.mark.parametrize("end, column", [
    (b",", 1),             # cut short
    (b',"\xff"]}', 3),    # a byte that is not UTF-8
])
def test_large_json_answer_faults(engine, end, column):
    engine.answer = lambda r: Reply(200, LARGE_BODY.encode() + end)
    with pytest.raises(RuntimeError) as info:
        builder().execute(config=config_for(engine))
    assert str(info.value).startswith("API request failed: Failed to parse JSON response: ")
    # The column counts bytes.
    assert str(info.value).endswith(f" at line 1 column {len(LARGE_BODY.encode()) + column}")


@pytest.mark.parametrize("reply, message", [
    (Reply(404, "no such graph", "text/plain"),
     "API request failed: API request failed with status 404 Not Found: no such graph"),
    (Reply(200, ""), "API request failed: Failed to parse JSON response: "),
])
def test_status_and_body_errors(engine, reply, message):
    engine.answer = lambda r: reply
    with pytest.raises(RuntimeError) as info:
        builder().execute(config=config_for(engine))
    assert str(info.value).startswith(message)


def test_argument_and_step_errors(engine):
    t = builder()
    before = t.build_json()
    config = config_for(engine)
    with pytest.raises(TypeError, match="params"):
        t.execute(params=[("a", 1)], config=config)
    with pytest.raises(TypeError):
        t.execute(params={1: 1}, config=config)
    with pytest.raises(TypeError, match="timeout_seconds"):
        t.execute(config=config, timeout_seconds=1.5)
    with pytest.raises(OverflowError):
        t.execute(config=config, timeout_seconds=-1)
    raises(ValueError, "Invalid response format:  json. Must be one of: json, csv, table, parquet",
           t.execute, config=config, output_format=" json")
    raises(TypeError, "Cannot convert Python type 'object' to JSON", t.execute, params={"a": object()},
           config=config)
    raises(ValueError, "Invalid float value for JSON", t.execute, params={"a": float("nan")}, config=config)
    assert engine.requests == []
    assert t.build_json() == before
    # A zero timeout is zero: nothing is sent.
    with pytest.raises(RuntimeError, match="^API request failed: Request failed: operation timed out"):
        t.execute(config=config, timeout_seconds=0)
    assert engine.requests == []


def test_timeout(engine):
    engine.delay = 1.5
    with pytest.raises(RuntimeError, match="^API request failed: Request failed: operation timed out"):
        builder().execute(config=config_for(engine), timeout_seconds=1)


def test_target_is_the_builders_own_table(engine):
    # The table takes a source column's name: the build keeps the source node,
    # and the request still names the table.
    t = builder().set_table_name("a")
    t.execute(config=config_for(engine))
    assert json.loads(engine.requests[0].body)["target_node_name"] == "a"


def test_execute_nodes(engine, caplog):
    t = builder().set_table_name("tbl")
    with caplog.at_level(logging.DEBUG, logger="_vorla_rs"):
        answer = execute_nodes("  " + t.build_json() + "\n", "nowhere", {"k": 1}, config_for(engine), "CSV",
                               "out", "raw-token")
    assert answer.startswith("target,nodes\nnowhere,")
    r = engine.requests[0]
    assert r.header("Authorization") == "raw-token"
    assert json.loads(r.body)["output"] == "out"
    messages = [rec.getMessage() for rec in caplog.records if rec.name == "_vorla_rs.table_builder"]
    assert messages[0] == "execute_nodes \u2014 target=nowhere, nodes=3, format=CSV"


@pytest.mark.parametrize("text, exc, message", [
    ("[]", ValueError, "Cannot execute: no graph nodes provided"),
    ("", ValueError, "Failed to parse nodes JSON: "),
    ("[] []", ValueError, "Failed to parse nodes JSON: "),
    ("{}", ValueError, "Failed to parse nodes JSON: "),
])
def test_execute_nodes_refusals(engine, text, exc, message):
    with pytest.raises(exc) as info:
        execute_nodes(text, "t", config=config_for(engine))
    assert str(info.value).startswith(message)
    assert engine.requests == []


def test_client_error_comes_before_the_format_error(engine):
    # An empty OAuth setup builds a client; the format is checked after it.
    with pytest.raises(ValueError, match="Invalid response format"):
        builder().execute(config=config_for(engine), output_format="xml")


def test_builder_held_and_other_threads_run_during_a_request(engine):
    engine.delay = 1.0
    t = builder()
    done = []
    worker = threading.Thread(target=lambda: done.append(t.execute(config=config_for(engine))))
    worker.start()
    while not engine.requests:
        time.sleep(0.01)
    # The builder is held: refused at once, not after the request.
    raises(RuntimeError, "Already borrowed", t.set_table_name, "x")
    raises(RuntimeError, "Already mutably borrowed", t.current_table_name)
    ticks = 0
    while worker.is_alive():
        ticks += 1
        time.sleep(0.01)
    worker.join()
    assert done and ticks > 10


def test_execute_from_a_logging_handler_during_a_request(engine):
    config = config_for(engine)
    inner = []

    class Nested(logging.Handler):
        # Without the handler's own lock: the nested request's records come
        # back through this handler from the worker thread.
        def handle(self, record):
            self.emit(record)
            return True

        def emit(self, record):
            if record.getMessage().startswith("POST") and not inner:
                inner.append(None)
                inner[0] = builder().set_table_name("inner").execute(config=config)

    logger = logging.getLogger("_vorla_rs.api_client")
    handler = Nested()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(logging.INFO)
    try:
        import _vorla_rs
        _vorla_rs.reset_rust_log_filter()
        outer = builder().set_table_name("outer").execute(config=config)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old)
    assert outer["target"] == "outer"
    assert inner[0]["target"] == "inner"


def native_threads():
    """Threads of the process that Python does not know (ours would be)."""
    import os
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def test_one_connection_and_stable_threads(engine):
    import os
    config = config_for(engine)
    t = builder()
    t.execute(config=config)
    native = native_threads() if os.path.exists("/proc/self/task") else None
    for _ in range(100):
        t.execute(config=config)
    assert len(engine.requests) == 101
    assert len(engine.connections) == 1
    if native is not None:
        # No thread per call, none left behind (threads of earlier tests may
        # still be ending, so the count may only fall).
        assert native_threads() <= native
