"""Module functions that start an expression: col, left_col, right_col, the
literal functions, row_index and len."""
import collections.abc
import datetime
import inspect
import math

import pytest

import _vorla_rs as v
from expr_trees import AGG, B, C, D, I, S, raises, text, tree
from helpers import NumpyBool

UTC = datetime.timezone.utc
PLUS_5 = datetime.timezone(datetime.timedelta(hours=5))


class Index:
    """Not an int, but usable as one through the index protocol."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class OnlyInt:
    """Has __int__ and __float__ but no __index__."""

    def __int__(self):
        return 3

    def __float__(self):
        return 3.5


TREES = [
    (lambda: v.col("price"), C("price")),
    (lambda: v.col(name="price"), C("price")),
    (lambda: v.col(""), C("")),
    (lambda: v.left_col("price"), {"Value": {"Node": ["__LEFT__", "price"]}}),
    (lambda: v.right_col("price"), {"Value": {"Node": ["__RIGHT__", "price"]}}),
    (lambda: v.lit_str("a\"b"), S("a\"b")),
    (lambda: v.lit_str(""), S("")),
    (lambda: v.lit_int(7), I(7)),
    (lambda: v.lit_int(-5), I(-5)),
    (lambda: v.lit_int(256), I(256)),
    (lambda: v.lit_int(257), I(257)),
    (lambda: v.lit_int(-2**63), I(-2**63)),
    (lambda: v.lit_int(2**63 - 1), I(2**63 - 1)),
    (lambda: v.lit_int(True), I(1)),
    (lambda: v.lit_int(Index(5)), I(5)),
    (lambda: v.lit_float(-1.0), D(-1.0)),
    (lambda: v.lit_float(2), D(2.0)),
    (lambda: v.lit_float(OnlyInt()), D(3.5)),
    (lambda: v.lit_float(math.inf), D(None)),
    (lambda: v.lit_bool(True), B(True)),
    (lambda: v.lit_bool(value=False), B(False)),
    (lambda: v.lit_date(datetime.date(2025, 1, 31)), {"Value": {"Date": "2025-01-31"}}),
    (lambda: v.lit_date(datetime.datetime(2025, 1, 31, 23, 59)), {"Value": {"Date": "2025-01-31"}}),
    (lambda: v.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 0, 250000)),
     {"Value": {"DateTime": "2025-01-31T10:30:00.25"}}),
    (lambda: v.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 0, 250000, tzinfo=PLUS_5)),
     {"Value": {"DateTime": "2025-01-31T10:30:00.25"}}),
    (lambda: v.lit_value(True), B(True)),
    (lambda: v.lit_value(False), B(False)),
    (lambda: v.lit_value(7), I(7)),
    (lambda: v.lit_value(-1), I(-1)),
    (lambda: v.lit_value(Index(4)), I(4)),
    (lambda: v.lit_value(7.5), D(7.5)),
    (lambda: v.lit_value(2**70), D(float(2**70))),
    (lambda: v.lit_value(OnlyInt()), D(3.5)),
    (lambda: v.lit_value("7"), S("7")),
    (lambda: v.lit_value(datetime.date(2024, 2, 29)), {"Value": {"Date": "2024-02-29"}}),
    (lambda: v.lit_value(datetime.datetime(2024, 2, 29, 1, 2, 3, tzinfo=UTC)),
     {"Value": {"DateTime": "2024-02-29T01:02:03"}}),
    (lambda: v.row_index(), {"RowNumber": {"offset": 0}}),
    (lambda: v.row_index(None), {"RowNumber": {"offset": 0}}),
    (lambda: v.row_index(5), {"RowNumber": {"offset": 5}}),
    (lambda: v.row_index(offset=-3), {"RowNumber": {"offset": -3}}),
    (lambda: v.len(), AGG("Len")),
]


@pytest.mark.parametrize("build,expected", TREES)
def test_trees(build, expected):
    assert tree(build()) == expected


def test_float_literals_keep_their_form():
    assert text(v.lit_float(3)) == '{"Value":{"Dec":3.0}}'
    assert text(v.lit_float(math.nan)) == '{"Value":{"Dec":null}}'
    assert text(v.lit_value(2**70)) == '{"Value":{"Dec":1.1805916207174113e21}}'


ERRORS = [
    (TypeError, "argument 'name': 'int' object cannot be converted to 'str'", lambda: v.col(1)),
    (TypeError, "argument 'name': 'NoneType' object cannot be converted to 'str'",
     lambda: v.left_col(None)),
    (TypeError, "argument 'name': 'bytes' object cannot be converted to 'str'",
     lambda: v.right_col(b"a")),
    (TypeError, "argument 'value': 'int' object cannot be converted to 'str'", lambda: v.lit_str(5)),
    (TypeError, "argument 'value': 'str' object cannot be interpreted as an integer",
     lambda: v.lit_int("5")),
    (OverflowError, "int too big to convert", lambda: v.lit_int(2**63)),
    (OverflowError, "int too big to convert", lambda: v.lit_int(-2**63 - 1)),
    (TypeError, "argument 'value': 'int' object cannot be converted to 'bool'",
     lambda: v.lit_bool(1)),
    (TypeError, "argument 'offset': 'str' object cannot be interpreted as an integer",
     lambda: v.row_index("1")),
    (OverflowError, "int too big to convert", lambda: v.row_index(2**64)),
    (TypeError, "lit_date() requires a datetime.date object", lambda: v.lit_date("2025-01-31")),
    (TypeError, "lit_date() requires a datetime.date object", lambda: v.lit_date(None)),
    (TypeError, "lit_datetime() requires a datetime.datetime object",
     lambda: v.lit_datetime(datetime.date(2025, 1, 31))),
    (TypeError, "lit() accepts int, float, str, bool, date, or datetime", lambda: v.lit_value(None)),
    (TypeError, "lit() accepts int, float, str, bool, date, or datetime", lambda: v.lit_value(b"x")),
    (TypeError, "lit() accepts int, float, str, bool, date, or datetime",
     lambda: v.lit_value(v.col("a"))),
    (TypeError, "len() takes 0 positional arguments but 1 was given", lambda: v.len(1)),
    (TypeError, "col() missing 1 required positional argument: 'name'", lambda: v.col()),
    (TypeError, "lit_int() got an unexpected keyword argument 'x'", lambda: v.lit_int(x=1)),
]


@pytest.mark.parametrize("exc,message,call", ERRORS)
def test_errors(exc, message, call):
    raises(exc, message, call)


@pytest.mark.parametrize("value", [7.0, 7.5, "7"])
def test_integers_only_through_the_index_protocol(value):
    # Both interpreters refuse a float, whatever their own conversion would say.
    with pytest.raises(TypeError) as info:
        v.lit_int(value)
    assert str(info.value).startswith("argument 'value': ")


def test_float_conversion_refusal_names_the_parameter():
    with pytest.raises(TypeError) as info:
        v.lit_float("1.5")
    assert str(info.value).startswith("argument 'value': ")


class OddDate(datetime.date):
    """A date whose fields say something no calendar allows."""

    @property
    def day(self):
        return 30


class OddDateTime(datetime.datetime):
    @property
    def hour(self):
        return 24


class HugeYear(datetime.date):
    @property
    def year(self):
        return 2**20


def test_invalid_fields_from_date_subclasses():
    raises(ValueError, "Invalid date: parameter 'day' with value 30 is not in the required range of 1..=29",
           v.lit_date, OddDate(2024, 2, 1))
    with pytest.raises(ValueError) as info:
        v.lit_datetime(OddDateTime(2024, 2, 1))
    assert str(info.value).startswith("Invalid datetime: ")
    with pytest.raises(ValueError) as info:
        v.lit_value(OddDateTime(2024, 2, 1))
    assert str(info.value).startswith("Invalid datetime: ")
    with pytest.raises(OverflowError):
        v.lit_date(HugeYear(2024, 1, 1))


def test_numpy_bool_is_a_bool():
    assert tree(v.lit_bool(NumpyBool(True))) == B(True)
    assert tree(v.lit_value(NumpyBool(False))) == B(False)


SIGNATURES = [
    (v.col, "(name)"), (v.left_col, "(name)"), (v.right_col, "(name)"), (v.lit_str, "(value)"),
    (v.lit_int, "(value)"), (v.lit_float, "(value)"), (v.lit_bool, "(value)"),
    (v.lit_date, "(value)"), (v.lit_datetime, "(value)"), (v.lit_value, "(value)"),
    (v.row_index, "(offset=None)"), (v.len, "()"),
]


@pytest.mark.parametrize("fn,signature", SIGNATURES)
def test_signatures_and_docstrings(fn, signature):
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__


def test_fixed_docstrings():
    assert v.col.__doc__ == "Create a column reference expression"
    assert v.lit_int.__doc__ == "Create a literal integer expression"
    assert v.lit_value.__doc__ == ("Create a literal expression from various Python types\n"
                                   "Accepts: int, float, str, bool, date, datetime")
    assert v.row_index.__doc__ == "Create an expression containing the index of the current row"


def test_column_references_by_node_and_name():
    # The same name in another node, names the module keeps a while and names
    # too long to keep, many more names than it keeps, each asked for twice.
    names = ["x", "\u00fc", "a\0b", "n" * 64, "n" * 65] + [f"c{i}" for i in range(600)]
    for _ in range(2):
        for name in names:
            assert tree(v.left_col(name)) == {"Value": {"Node": ["__LEFT__", name]}}
            assert tree(v.col(name)) == C(name)
            assert tree(v.right_col(name)) == {"Value": {"Node": ["__RIGHT__", name]}}


def test_functions_make_new_objects():
    a, b = v.col("a"), v.col("a")
    assert a is not b and type(a) is v.Expression
    assert tree(a) == tree(b)


CLASSES = ["Expression", "Condition", "WhenBuilder", "ThenBuilder", "ChainedWhenBuilder"]
FUNCTIONS = ["col", "left_col", "right_col", "lit_str", "lit_int", "lit_float", "lit_bool",
             "lit_date", "lit_datetime", "lit_value", "when_condition", "row_index", "len"]


def test_registered_at_their_places():
    names = v.__all__
    assert [n for n in names if n in CLASSES + FUNCTIONS] == CLASSES + FUNCTIONS
    assert names.index("ChainedWhenBuilder") < names.index("NodeMetadata")
    assert names.index("PyDataType") < names.index("Expression")
    assert names.index("PyJoinMode") < names.index("col")
    assert names.index("len") < names.index("reset_rust_log_filter")
    assert all(getattr(v, n).__module__ == "_vorla_rs" for n in CLASSES + FUNCTIONS)


def raising_cases():
    """(exception, a fresh object whose own protocol code raises it) per protocol."""
    def mine():
        try:
            raise KeyError("inner")
        except KeyError as inner:
            err = TypeError("mine")
            err.__cause__ = inner
            return err

    class ByIndex:
        def __init__(self, exc):
            self.exc = exc

        def __index__(self):
            raise self.exc

    class ByFloat:
        def __init__(self, exc):
            self.exc = exc

        def __float__(self):
            raise self.exc

    for make_exc in (KeyboardInterrupt, lambda: SystemExit(3), MemoryError, mine):
        for kind in (ByIndex, ByFloat):
            exc = make_exc()
            yield exc, kind(exc)


class RaisingSequence(collections.abc.Sequence):
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.exc


CALLS_TAKING_A_VALUE = [
    v.lit_value,
    lambda o: v.when_condition(v.col("a")).then(o),
    lambda o: v.when_condition(v.col("a")).then(1).when(v.col("b")).then(o),
    lambda o: v.when_condition(v.col("a")).then(1).otherwise(o),
    lambda o: v.col("a").coalesce(RaisingSequence(o.exc)),
]


@pytest.mark.parametrize("call", CALLS_TAKING_A_VALUE)
def test_exceptions_of_the_argument_propagate_unchanged(call):
    for exc, value in raising_cases():
        with pytest.raises(BaseException) as info:
            call(value)
        assert info.value is exc
        assert info.value.__cause__ is exc.__cause__
        # The traceback still reaches the frame that raised it.
        assert info.traceback[-1].name in ("__index__", "__float__", "__getitem__")
