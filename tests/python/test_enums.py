import enum
import pickle
import textwrap

import pytest

import _vorla_enum_probe as probe
import _vorla_rs
from _vorla_rs import DataType, JoinMode, PyDataType, PyJoinMode
from helpers import raises, run_python

DATA_TYPES = ["Int", "Float", "String", "Bool", "Date", "DateTime"]
JOIN_MODES = ["Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"]


@pytest.mark.parametrize("cls,names,marker", [
    (DataType, DATA_TYPES, "_vorla_datatype_marker"),
    (JoinMode, JOIN_MODES, "_vorla_join_mode_marker"),
])
def test_members_markers_and_pickling(cls, names, marker):
    assert [m.name for m in cls] == names
    assert [m.value for m in cls] == names
    assert all(isinstance(m, str) and m == m.value for m in cls)
    assert getattr(cls, marker) is True
    assert (cls.__module__, cls.__name__) == ("_vorla_rs", cls.__name__)
    for member in cls:
        for protocol in (2, pickle.HIGHEST_PROTOCOL):
            assert pickle.loads(pickle.dumps(member, protocol)) is member


def test_road_taken_by_this_interpreter():
    if hasattr(enum, "StrEnum"):  # CPython 3.11
        assert issubclass(DataType, enum.StrEnum) and issubclass(JoinMode, enum.StrEnum)
    else:  # PyPy 3.9: generated (str, Enum) classes
        assert DataType.__mro__[1:3] == (str, enum.Enum)
        assert JoinMode.__mro__[1:3] == (str, enum.Enum)


def test_generated_source_road_in_a_fresh_interpreter():
    # Hides StrEnum before the import, so CPython takes the road PyPy 3.9 takes.
    code = textwrap.dedent("""
        import enum, pickle
        enum.__dict__.pop("StrEnum", None)
        enum.StrEnum = 42  # not a class: also the generated road
        import _vorla_rs as v
        assert v.DataType.__mro__[1:3] == (str, enum.Enum), v.DataType.__mro__
        assert [m.value for m in v.DataType] == %r
        assert [m.value for m in v.JoinMode] == %r
        assert v.DataType._vorla_datatype_marker is True and v.JoinMode._vorla_join_mode_marker is True
        assert v.JoinMode.__module__ == "_vorla_rs"
        assert pickle.loads(pickle.dumps(v.JoinMode.Semi)) is v.JoinMode.Semi
        assert v.DataType.Bool == "Bool"
        print("ok")
    """ % (DATA_TYPES, JOIN_MODES))
    done = run_python(code)
    assert (done.returncode, done.stdout) == (0, "ok\n"), done.stderr


def test_marker_classes_cannot_be_created():
    raises(TypeError, "cannot create '_vorla_rs.PyDataType' instances", PyDataType)
    raises(TypeError, "cannot create '_vorla_rs.PyJoinMode' instances", PyJoinMode)
    assert _vorla_rs.__all__.index("PyDataType") == 1
    assert _vorla_rs.__dict__["PyDataType"] is PyDataType


def test_generated_source_road_of_the_factory():
    cls = probe.create_str_enum("Odd", {"A": "it's", "B": 1, 2: "x", "C": "C"}, force_source=True)
    # Items that are not pairs of texts are skipped; values are taken literally.
    assert [(m.name, m.value) for m in cls] == [("A", "it's"), ("C", "C")]
    assert cls.__module__ == "_vorla_enum_probe"
    with pytest.raises(SyntaxError):  # a class statement with an empty body
        probe.create_str_enum("Empty", {}, force_source=True)
    raises(ValueError, "enum member name is not an identifier: x = 1", probe.create_str_enum,
           "Bad", {"x = 1": "v"}, True)


class Text(str):
    pass


class Marked:
    _vorla_datatype_marker = object()  # only its presence counts

    def __init__(self, value):
        self.value = value


class MarkedChild(Marked):
    pass


class MarkedWithoutValue:
    _vorla_datatype_marker = True


class MarkedJoin:
    _vorla_join_mode_marker = True
    value = "Full"


READ_DATA_TYPE = [
    (DataType.Float, "Float"),
    ("Float", "Float"),
    (Text("Float"), "Float"),
    (Marked("Date"), "Date"),
    (MarkedChild(Text("DateTime")), "DateTime"),
    *[(name, name) for name in DATA_TYPES],
]

READ_DATA_TYPE_ERRORS = [
    ("float", ValueError, "Unknown datatype"),
    (" Float", ValueError, "Unknown datatype"),
    ("", ValueError, "Unknown datatype"),
    (JoinMode.Left, ValueError, "Unknown datatype"),  # read as the text "Left"
    (3, ValueError, "Invalid datatype"),
    (None, ValueError, "Invalid datatype"),
    (b"Int", ValueError, "Invalid datatype"),
    (MarkedJoin(), ValueError, "Invalid datatype"),
    (Marked(5), TypeError, "argument 'data_type': 'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("value,name", READ_DATA_TYPE)
def test_read_data_type(value, name):
    assert probe.read_data_type(value) == name


@pytest.mark.parametrize("value,exc,text", READ_DATA_TYPE_ERRORS)
def test_read_data_type_errors(value, exc, text):
    raises(exc, text, probe.read_data_type, value)


def test_marked_object_without_value_gives_the_interpreters_error():
    with pytest.raises(AttributeError):
        probe.read_data_type(MarkedWithoutValue())


READ_JOIN_MODE = [(JoinMode.Left, "Left"), (Text("Anti"), "Anti"), (MarkedJoin(), "Full"),
                  *[(name, name) for name in JOIN_MODES]]

READ_JOIN_MODE_ERRORS = [
    (DataType.Int, ValueError, "Unknown join mode"),
    ("left", ValueError, "Unknown join mode"),
    (3, ValueError, "Invalid join mode"),
    (None, ValueError, "Invalid join mode"),
    (Marked("Left"), ValueError, "Invalid join mode"),  # the data-type marker does not count
]


@pytest.mark.parametrize("value,name", READ_JOIN_MODE)
def test_read_join_mode(value, name):
    assert probe.read_join_mode(value) == name


@pytest.mark.parametrize("value,exc,text", READ_JOIN_MODE_ERRORS)
def test_read_join_mode_errors(value, exc, text):
    raises(exc, text, probe.read_join_mode, value)


def test_join_mode_reader_names_its_argument():
    class Bad:
        _vorla_join_mode_marker = True
        value = 1.5
    raises(TypeError, "argument 'join_mode': 'float' object cannot be converted to 'str'",
           probe.read_join_mode, Bad())
