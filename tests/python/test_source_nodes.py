"""SourceNode, its variant classes, sql_column and http_column."""
import sys

import pytest

import _vorla_rs
from _vorla_rs import DataType, SourceNode, SqlValueNode, sql_column
from helpers import check_class_signature, raises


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
