"""SourceNode, its variant classes, sql_column and http_column."""
import datetime
import sys

import pytest

import _vorla_rs
from _vorla_rs import DataType, SourceNode, SqlValueNode, TableBuilder, http_column, sql_column
from helpers import check_class_signature, raises
from pipelines import nodes


def test_sql_column_repr_and_dict():
    s = sql_column("a", DataType.Int, "v", "x")
    assert repr(s) == "SqlColumn(name='a', data_type=Int, data_view='v', sql_projection='x')"
    d = s.to_dict()
    assert list(d.items()) == [("type", "sql"), ("name", "a"), ("data_type", "Int"),
                               ("data_view", "v"), ("sql_projection", "x")]
    assert s.name() == "a"


def test_repr_inserts_texts_verbatim():
    s = sql_column("it's", "Float", "v'w", "a\nb")
    assert repr(s) == "SqlColumn(name='it's', data_type=Float, data_view='v'w', sql_projection='a\nb')"


def test_variant_class_shape():
    s = sql_column("a", "Int", "v", "x")
    assert isinstance(s, SourceNode) and type(s) is SourceNode.SqlNode
    assert SourceNode.SqlNode.__name__ == "SourceNode_SqlNode"
    assert SourceNode.HttpNode.__name__ == "SourceNode_HttpNode"
    assert issubclass(SourceNode.HttpNode, SourceNode)
    assert SourceNode.SqlNode.__match_args__ == ("_0",)
    assert len(s) == 1
    first, second = s[0], s._0
    assert type(first) is SqlValueNode and first is not second
    assert repr(SourceNode.SqlNode(first)) == repr(s)
    assert repr(SourceNode.SqlNode(_0=second)) == repr(s)
    raises(IndexError, "tuple index out of range", lambda: s[1])
    raises(OverflowError, "can't convert negative int to unsigned", lambda: s[-1])
    with pytest.raises(TypeError, match="^argument 'idx': "):
        s["0"]
    if sys.version_info >= (3, 10):  # the match statement binds the payload positionally
        found = {}
        exec(compile("match s:\n    case SourceNode.SqlNode(p):\n        found['p'] = p\n",
                     "<match>", "exec"), {"s": s, "SourceNode": SourceNode, "found": found})
        assert type(found["p"]) is SqlValueNode
    check_class_signature(SourceNode.SqlNode, "(_0)")


def test_classes_without_constructor_and_module_attributes():
    raises(TypeError, "cannot create '_vorla_rs.SourceNode' instances", SourceNode)
    raises(TypeError, "cannot create '_vorla_rs.SqlValueNode' instances", SqlValueNode)
    raises(TypeError, "argument '_0': 'int' object cannot be converted to 'SqlValueNode'",
           SourceNode.SqlNode, 1)
    s = sql_column("a", "Int", "v", "x")
    raises(TypeError, "'int' object cannot be converted to 'SourceNode'", SourceNode.name, 5)
    raises(TypeError, "'int' object cannot be converted to 'SourceNode_SqlNode'",
           SourceNode.SqlNode.__len__, 5)
    assert not hasattr(_vorla_rs, "HttpValueNode")
    h = http_column("a", "Int", "v", {})
    assert type(h[0]).__name__ == "HttpValueNode"
    raises(TypeError, "argument '_0': 'SqlValueNode' object cannot be converted to "
           "'HttpValueNode'", SourceNode.HttpNode, s[0])
    assert not hasattr(_vorla_rs, "SourceNode_SqlNode")
    assert s.to_dict() is not s.to_dict()


@pytest.mark.parametrize("args,exc,message", [
    ((1, "Int", "v", "x"), TypeError, "argument 'name': 'int' object cannot be converted to 'str'"),
    (("a", "int", "v", "x"), ValueError, "Unknown datatype"),
    (("a", 5, "v", "x"), ValueError, "Invalid datatype"),
    (("a", "Int", None, "x"), TypeError,
     "argument 'data_view': 'NoneType' object cannot be converted to 'str'"),
    (("a", "Int", "v", b"x"), TypeError,
     "argument 'sql_projection': 'bytes' object cannot be converted to 'str'"),
])
def test_sql_column_errors(args, exc, message):
    raises(exc, message, sql_column, *args)


def test_http_column_orders_top_level_keys_only():
    h = http_column("a", "Int", "v", {"z": [True, None], "a": {"y": 1, "b": -2.5}, "ab": "q\"\\\n"})
    assert repr(h) == ("HttpColumn(name='a', data_type=Int, data_view='v', params={"
                       '"a": Object {"y": Number(1), "b": Number(-2.5)}, '
                       '"ab": String("q\\"\\\\\\n"), "z": Array [Bool(true), Null]})')
    d = h.to_dict()
    assert list(d) == ["type", "name", "data_type", "data_view", "params"]
    assert (d["type"], d["name"], d["data_type"], d["data_view"]) == ("http", "a", "Int", "v")
    assert list(d["params"]) == ["a", "ab", "z"] and list(d["params"]["a"]) == ["y", "b"]
    assert d["params"]["z"] == [True, None]
    assert type(h) is SourceNode.HttpNode and len(h) == 1
    assert repr(SourceNode.HttpNode(h[0])) == repr(h)
    node = nodes(TableBuilder([h]))[0]
    assert node["spec"]["params"] == {"a": {"y": 1, "b": -2.5}, "ab": "q\"\\\n", "z": [True, None]}
    assert node["spec"]["column_name"] == "a"


def test_http_column_orders_keys_by_their_bytes():
    # Keys alike in their first eight bytes, keys that are prefixes of
    # others, a zero byte, and non-ASCII keys (whose UTF-8 bytes are large).
    keys = ["abcdefgh", "abcdefg", "abcdefgh\x00", "abcdefghi", "abcdefgh\xff", "abcdefgg" + "z" * 20,
            "", "\x00", "z", "\u00e9", "\uffff", "\U0001f600", "Z", "a\u00e9", "a\x7f", "a"]
    params = {k: i for i, k in enumerate(keys)}
    got = http_column("c", "Int", "v", params).to_dict()["params"]
    assert list(got) == sorted(keys, key=lambda k: k.encode())
    assert got == params
    many = {"k%d" % ((i * 7919) % 5000): i for i in range(5000)}
    assert list(http_column("c", "Int", "v", many).to_dict()["params"]) == sorted(many)


def test_http_column_empty_and_deep_params():
    h = http_column("a", "String", "v", {})
    assert repr(h).endswith("params={})") and h.to_dict()["params"] == {}
    deep = leaf = []
    for _ in range(100):
        leaf.append([])
        leaf = leaf[0]
    h = http_column("a", "String", "v", {"k": deep})
    assert h.to_dict()["params"]["k"] == deep
    assert repr(h).count("Array [") == 101


class IntSub(int):
    pass


class StrSub(str):
    pass


def nested(levels):
    out = leaf = []
    for _ in range(levels - 1):
        leaf.append([])
        leaf = leaf[0]
    return out


EAST = datetime.timezone(datetime.timedelta(hours=1))

# Values in every form a parameter takes, and forms it refuses. A dict of
# many parameters may be converted by another road than a small one (on
# PyPy, through JSON text made by the interpreter), which must not change
# any result or error.
PARAM_VALUES = [
    "q\"\\\n\x00\x1f\x7f\u00e9\u2028\U0001f600", "\ud800", "",
    2**63 - 1, -2**63, 2**63, -2**63 - 1, IntSub(5), 0.1, -0.0, 5e-324, 1e300, 1e16,
    float("inf"), float("nan"), True, False, None, StrSub("s"),
    [1, [2.5, {"a": None, "": []}]], {"x": {"y": [], "\u00e9": "z"}}, {1: 2}, (1, 2), [(1, 2)],
    datetime.date(2024, 2, 29), datetime.date(999, 1, 1), datetime.datetime(2024, 1, 2, 3, 4, 5, 6),
    datetime.datetime(2024, 1, 2, tzinfo=EAST), nested(99), nested(126), nested(127), nested(128),
]


@pytest.mark.parametrize("value", PARAM_VALUES, ids=lambda v: type(v).__name__)
def test_http_column_converts_large_and_small_dicts_alike(value):
    def params(given):
        return http_column("c", "Int", "v", given).to_dict()["params"]

    small = {"value": value}
    large = {"p%03d" % ((i * 37) % 200): [i, "t%d" % i, i / 8] for i in range(200)}
    large["value"] = value
    try:
        expected = params(small)["value"]
    except Exception as error:
        with pytest.raises(type(error)) as raised:
            params(large)
        assert str(raised.value) == str(error)
        return
    got = params(large)
    assert repr(got["value"]) == repr(expected)
    assert list(got) == sorted(large)
    assert all(got[k] == v for k, v in large.items() if k != "value")


HTTP_PARAM_ERRORS = [
    ([1], TypeError, "Expected a dict/object, got a different JSON type"),
    (None, TypeError, "Expected a dict/object, got a different JSON type"),
    (1.5, TypeError, "Expected a dict/object, got a different JSON type"),
    ("x", TypeError, "Expected a dict/object, got a different JSON type"),
    ((1,), TypeError, "Cannot convert Python type 'tuple' to JSON"),
    ({1: 2}, TypeError, "'int' object cannot be converted to 'str'"),
    ({"a": float("nan")}, ValueError, "Invalid float value for JSON"),
]


@pytest.mark.parametrize("params,exc,message", HTTP_PARAM_ERRORS)
def test_http_column_param_errors(params, exc, message):
    raises(exc, message, http_column, "a", "Int", "v", params)


def test_http_column_refuses_a_list_that_contains_itself():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        http_column("a", "Int", "v", {"k": loop})


def test_http_column_argument_order():
    raises(ValueError, "Unknown datatype", http_column, "a", "int", 5, (1,))
    raises(TypeError, "argument 'data_view': 'int' object cannot be converted to 'str'",
           http_column, "a", "Int", 5, (1,))
