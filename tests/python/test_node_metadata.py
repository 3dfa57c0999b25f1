import pytest

from _vorla_rs import NodeMetadata
from helpers import NumpyBool, check_class_signature, raises



MADE = [
    ((), {}, None, None, "NodeMetadata(exclude_from_output=None, source=None)"),
    ((True, "user"), {}, True, "user", "NodeMetadata(exclude_from_output=true, source='user')"),
    ((False,), {}, False, None, "NodeMetadata(exclude_from_output=false, source=None)"),
    ((), {"source": "it's"}, None, "it's", "NodeMetadata(exclude_from_output=None, source='it's')"),
    ((None, None), {}, None, None, "NodeMetadata(exclude_from_output=None, source=None)"),
    ((NumpyBool(True),), {}, True, None, "NodeMetadata(exclude_from_output=true, source=None)"),
    ((), {"source": "", "exclude_from_output": False}, False, "",
     "NodeMetadata(exclude_from_output=false, source='')"),
]


@pytest.mark.parametrize("args,kwargs,flag,source,text", MADE)
def test_construct_and_show(args, kwargs, flag, source, text):
    m = NodeMetadata(*args, **kwargs)
    assert m.exclude_from_output is flag
    assert m.source == source and (source is None or type(m.source) is str)
    assert repr(m) == text


def test_setters_replace_and_unset():
    m = NodeMetadata(True, "user")
    m.source = "system"
    m.exclude_from_output = False
    assert repr(m) == "NodeMetadata(exclude_from_output=false, source='system')"
    m.source = None
    m.exclude_from_output = None
    assert (m.source, m.exclude_from_output) == (None, None)
    assert repr(m) == "NodeMetadata(exclude_from_output=None, source=None)"


def test_conversion_errors_name_the_argument():
    raises(TypeError, "argument 'exclude_from_output': 'int' object cannot be converted to 'bool'",
           NodeMetadata, 1)
    raises(TypeError, "argument 'source': 'int' object cannot be converted to 'str'",
           NodeMetadata, True, 5)
    raises(TypeError, "NodeMetadata.__new__() takes from 0 to 2 positional arguments but 3 were given",
           NodeMetadata, None, None, None)
    raises(TypeError, "NodeMetadata.__new__() got an unexpected keyword argument 'sauce'",
           NodeMetadata, sauce="x")
    m = NodeMetadata(True, "user")
    raises(TypeError, "argument 'value': 'int' object cannot be converted to 'bool'",
           setattr, m, "exclude_from_output", 0)
    raises(TypeError, "argument 'value': 'bytes' object cannot be converted to 'str'",
           setattr, m, "source", b"user")
    raises(AttributeError, "can't delete attribute", delattr, m, "source")
    raises(AttributeError, "can't delete attribute", delattr, m, "exclude_from_output")
    assert repr(m) == "NodeMetadata(exclude_from_output=true, source='user')"


def test_signature_and_docs():
    check_class_signature(NodeMetadata, "(exclude_from_output=None, source=None)")
    assert "rarely" in NodeMetadata.__doc__ and "local_nodes" in NodeMetadata.__doc__
    assert type(NodeMetadata()).__module__ == "_vorla_rs"
