"""The Python <-> JSON value conversion used by parameters and SourceNode.to_dict."""
import datetime
import enum
import json
import math
import sys

import pytest

import _vorla_value_probe as probe
from helpers import raises


class IntEnum(enum.IntEnum):
    SEVEN = 7


class StrEnum(str, enum.Enum):
    RED = "red"


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyList(list):
    def __iter__(self):  # the list's own items count, not a custom iteration
        return iter(["not", "these"])


class MyDict(dict):
    def items(self):
        return [("not", "these")]


class Stamp(datetime.datetime):
    """A library timestamp derived from datetime."""

    def isoformat(self, sep="T", timespec="auto"):
        return "stamp:" + super().isoformat(sep, timespec)


class Day(datetime.date):
    pass


EAST = datetime.timezone(datetime.timedelta(hours=1))

# (value, kind of the JSON value, its compact text)
TO_JSON = [
    (None, "null", "null"),
    (True, "bool", "true"),
    (False, "bool", "false"),
    (1, "unsigned", "1"),
    (0, "unsigned", "0"),
    (-1, "negative", "-1"),
    (9223372036854775807, "unsigned", "9223372036854775807"),
    (-9223372036854775808, "negative", "-9223372036854775808"),
    (1.0, "double", "1.0"),
    (-1.0, "double", "-1.0"),
    (0.1, "double", "0.1"),
    (MyFloat(2.5), "double", "2.5"),
    (MyInt(-3), "negative", "-3"),
    (IntEnum.SEVEN, "unsigned", "7"),
    ("text", "string", '"text"'),
    ("", "string", '""'),
    ("\u00e9\u4e2d\U0001f600", "string", '"\u00e9\u4e2d\U0001f600"'),
    (StrEnum.RED, "string", '"red"'),
    ([], "array", "[]"),
    ({}, "object", "{}"),
    ([1, "a", None, [True, 2.5]], "array", '[1,"a",null,[true,2.5]]'),
    ({"z": 1, "a": {"y": [], "b": -2}}, "object", '{"z":1,"a":{"y":[],"b":-2}}'),
    (MyList([1, 2]), "array", "[1,2]"),
    (MyDict(k=[1]), "object", '{"k":[1]}'),
    (datetime.datetime(2024, 1, 2, 3, 4, 5), "string", '"2024-01-02T03:04:05"'),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=EAST), "string",
     '"2024-01-02T03:04:05+01:00"'),
    (datetime.date(2024, 1, 2), "string", '"2024-01-02"'),
    (Stamp(2024, 1, 2, 3, 4, 5), "string", '"stamp:2024-01-02T03:04:05"'),
    (Day(2024, 1, 2), "string", '"2024-01-02"'),
    ([datetime.date(1999, 12, 31)], "array", '["1999-12-31"]'),
]


@pytest.mark.parametrize("value,kind,text", TO_JSON)
def test_to_json(value, kind, text):
    assert probe.to_json(value) == (kind, text)


# The exact classes' own method texts, which the conversion must reproduce.
DATES = [datetime.date(1000, 1, 1), datetime.date(2024, 2, 29), datetime.date(9999, 12, 31),
         datetime.date(999, 12, 31), datetime.date(1, 1, 1)]
DATETIMES = [datetime.datetime(2024, 1, 2, 3, 4, 5), datetime.datetime(2024, 1, 2, 3, 4, 5, 7),
             datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
             datetime.datetime(2024, 1, 2, 3, 4, 5, 120000, fold=1),
             datetime.datetime(2024, 1, 2, tzinfo=EAST),
             datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)]


@pytest.mark.parametrize("value", DATES)
def test_dates_as_their_strftime(value):
    assert probe.to_json(value) == ("string", '"%s"' % value.strftime("%Y-%m-%d"))


@pytest.mark.parametrize("value", DATETIMES)
def test_datetimes_as_their_isoformat(value):
    assert probe.to_json(value) == ("string", '"%s"' % value.isoformat())


def test_true_and_one_stay_apart():
    assert probe.to_json([True, 1, 1.0]) == ("array", "[true,1,1.0]")


class NotText:
    def isoformat(self):
        return 5


class Boom(Exception):
    pass


class BadStamp(datetime.datetime):
    def isoformat(self, *args):
        raise Boom("isoformat failed")


class BytesStamp(datetime.datetime):
    def isoformat(self, *args):
        return b"2024"


class NumberDay(datetime.date):
    def strftime(self, fmt):
        return 20240102


NOT_CONVERTIBLE = ["Cannot convert Python type '{}' to JSON".format(n) for n in
                   ("tuple", "set", "bytes", "Decimal", "object", "frozenset", "NotText")]


def _decimal():
    import decimal
    return decimal.Decimal("1.5")


# (value, exception, message); None: the interpreter's own text
ERRORS = [
    ((1, 2), TypeError, NOT_CONVERTIBLE[0]),
    ({1}, TypeError, NOT_CONVERTIBLE[1]),
    (b"x", TypeError, NOT_CONVERTIBLE[2]),
    (_decimal(), TypeError, NOT_CONVERTIBLE[3]),
    (object(), TypeError, NOT_CONVERTIBLE[4]),
    ([1, frozenset()], TypeError, NOT_CONVERTIBLE[5]),
    ({"a": NotText()}, TypeError, NOT_CONVERTIBLE[6]),
    (float("nan"), ValueError, "Invalid float value for JSON"),
    (float("inf"), ValueError, "Invalid float value for JSON"),
    (-math.inf, ValueError, "Invalid float value for JSON"),
    ([[1.0, float("nan")]], ValueError, "Invalid float value for JSON"),
    ({"a": {"b": MyFloat("-inf")}}, ValueError, "Invalid float value for JSON"),
    ({1: "a"}, TypeError, "'int' object cannot be converted to 'str'"),
    ({"a": {None: 1}}, TypeError, "'NoneType' object cannot be converted to 'str'"),
    (BytesStamp(2024, 1, 2), TypeError, "'bytes' object cannot be converted to 'str'"),
    (NumberDay(2024, 1, 2), TypeError, "'int' object cannot be converted to 'str'"),
    (["ok", BadStamp(2024, 1, 2)], Boom, "isoformat failed"),
    (9223372036854775808, OverflowError, None),
    (-9223372036854775809, OverflowError, None),
    ([MyInt(2 ** 70)], OverflowError, None),
    ("\ud800", UnicodeEncodeError, None),
    ({"\udc00": 1}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize("value,exc,text", ERRORS)
def test_to_json_errors(value, exc, text):
    with pytest.raises(exc) as info:
        probe.to_json(value)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


# (JSON text, Python value, its type)
FROM_JSON = [
    ("null", None, type(None)),
    ("true", True, bool),
    ("false", False, bool),
    ("-1", -1, int),
    ("0", 0, int),
    ("9223372036854775807", 9223372036854775807, int),
    ("-9223372036854775808", -9223372036854775808, int),
    ("9223372036854775808", 9223372036854775808.0, float),
    ("18446744073709551615", 1.8446744073709552e19, float),
    ("1.5", 1.5, float),
    ("1.0", 1.0, float),
    ('"\\u00e9x"', "\u00e9x", str),
    ("[]", [], list),
    ("{}", {}, dict),
    ('[1,[2,{"a":null}]]', [1, [2, {"a": None}]], list),
]


# The value tree and the flat document (answers) convert alike.
READERS = [pytest.param(lambda t: probe.from_json(t), id="value"),
           pytest.param(lambda t: probe.from_document(t), id="document")]


@pytest.mark.parametrize("read", READERS)
@pytest.mark.parametrize("text,value,kind", FROM_JSON)
def test_from_json(read, text, value, kind):
    got = read(text)
    assert type(got) is kind
    assert got == value


@pytest.mark.parametrize("read", READERS)
def test_from_json_keeps_member_order(read):
    assert list(read('{"b":1,"a":{"y":2,"x":3}}').items()) == [
        ("b", 1), ("a", {"y": 2, "x": 3})]


def same_values(a, b):
    """Equal, with the same types and key order all the way down, and -0.0
    told from 0.0."""
    assert type(a) is type(b)
    if isinstance(a, dict):
        assert list(a) == list(b)
        for k in a:
            same_values(a[k], b[k])
    elif isinstance(a, list):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            same_values(x, y)
    elif isinstance(a, float):
        assert a == b and math.copysign(1, a) == math.copysign(1, b)
    else:
        assert a == b


def records_with_names(names):
    """Objects whose members are the names in turns of order, one value per
    member: a text in which each name appears many times over."""
    rows = []
    for i in range(len(names) * 2):
        order = names[i % len(names):] + names[:i % len(names)]
        rows.append({n: [i, n] for n in order})
    return rows


# Names a cache of member names must never confuse: the same length and the
# same eight bytes at each end, only the middle differs; longer ones; ones
# equal but for a non-ASCII letter; ones written with escapes; the empty name.
TRICKY_NAMES = (["abcdefgh" + c + "12345678" for c in "xyzé"]
                + ["n" * 64, "n" * 65, "n" * 63 + "m", "été", "étè", "\u00e9t\u00e9",
                   "", "a", "A", "😀", "tab\there", "tab\\there"])


@pytest.mark.parametrize("read", READERS)
def test_document_member_names(read):
    rows = records_with_names(TRICKY_NAMES)
    text = json.dumps(rows)
    same_values(read(text), json.loads(text))
    # Far more names than a cache holds, each in several objects.
    many = ["name%d" % i for i in range(5000)]
    text = json.dumps([{n: 1 for n in many[i::7]} for i in range(7)] * 2)
    same_values(read(text), json.loads(text))


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="str identity is CPython's")
def test_document_member_names_made_once():
    first, second = probe.from_document('[{"id":1,"name":"a"},{"name":"b","id":2}]')
    assert [k for k in first] == ["id", "name"]
    assert all(any(k is j for j in second) for k in first)


def test_dict_keeps_insertion_order():
    d = {"z": 1}
    d["a"] = 2
    assert probe.to_json(d) == ("object", '{"z":1,"a":2}')


ROUND_TRIPS = [None, True, 0, -5, 2.5, "x", [], {}, [1, [2, [3]]], {"b": [None, {"a": 1.5}]}]


@pytest.mark.parametrize("value", ROUND_TRIPS)
def test_round_trip(value):
    _, text = probe.to_json(value)
    assert probe.from_json(text) == value


def test_large_dict_converts_in_order():
    n = 200_000
    d = {"k%d" % i: i for i in range(n)}
    _, text = probe.to_json(d)
    back = probe.from_json(text)
    assert list(back) == list(d)
    assert back == d


# ---- depth ------------------------------------------------------------------

def nested_lists(depth):
    v = []
    for _ in range(depth - 1):
        v = [v]
    return v


def nested_dicts(depth):
    v = {}
    for _ in range(depth - 1):
        v = {"a": v}
    return v


DEEP_MESSAGE = ("JSON value nested deeper than {} levels (or containing itself)"
                .format(probe.MAX_DEPTH))


@pytest.mark.parametrize("make", [nested_lists, nested_dicts])
def test_deepest_nesting_converts(make):
    kind, text = probe.to_json(make(probe.MAX_DEPTH))
    assert text.count("[") + text.count("{") == probe.MAX_DEPTH


DEEP = [
    ("lists one level too deep", lambda: nested_lists(probe.MAX_DEPTH + 1)),
    ("dicts one level too deep", lambda: nested_dicts(probe.MAX_DEPTH + 1)),
    ("lists 100000 deep", lambda: nested_lists(100_000)),
    ("dicts 100000 deep", lambda: nested_dicts(100_000)),
]


@pytest.mark.parametrize("label,make", DEEP)
def test_too_deep_is_refused(label, make):
    raises(RecursionError, DEEP_MESSAGE, probe.to_json, make())


def test_self_containing_values_are_refused():
    cycle = [1]
    cycle.append(cycle)
    raises(RecursionError, DEEP_MESSAGE, probe.to_json, cycle)
    d = {}
    d["self"] = d
    raises(RecursionError, DEEP_MESSAGE, probe.to_json, {"outer": [d]})


def test_json_to_python_depth():
    assert probe.nested_arrays(probe.MAX_DEPTH) == nested_lists(probe.MAX_DEPTH)
    raises(RecursionError, DEEP_MESSAGE, probe.nested_arrays, probe.MAX_DEPTH + 1)
    raises(RecursionError, DEEP_MESSAGE, probe.nested_arrays, 100_000)


# ---- Python code running mid-way --------------------------------------------

def test_list_changed_by_an_element():
    items = []

    class Shrinker(datetime.date):
        def strftime(self, fmt):
            items.clear()
            return "cleared"

    items.extend([Shrinker(2024, 1, 2), "gone", "gone too"])
    assert probe.to_json(items) == ("array", '["cleared"]')


def test_list_grown_by_an_element():
    items = []

    class Grower(datetime.date):
        def strftime(self, fmt):
            items.append("added")
            return "grew"

    items.append(Grower(2024, 1, 2))
    assert probe.to_json(items) == ("array", '["grew","added"]')


def test_dict_changed_by_a_value_is_refused():
    d = {}

    class Mutator(datetime.datetime):
        def isoformat(self, *args):
            d.clear()
            for i in range(100):
                d["new%d" % i] = i
            return "changed"

    d.update(a=Mutator(2024, 1, 2), b="x", c="y")
    raises(RuntimeError, "dictionary changed size during iteration", probe.to_json, d)


def test_element_dropped_by_another_stays_alive():
    holder = {}

    class Dropper(datetime.date):
        def strftime(self, fmt):
            holder["list"][1:] = []  # drops the only other reference to its neighbour
            return "dropped"

    class Late(datetime.date):
        pass

    items = [Dropper(2024, 1, 2), [Late(2024, 1, 3)]]
    holder["list"] = items
    assert probe.to_json(items) == ("array", '["dropped"]')


def test_int_subclass_index_is_not_called():
    class Sneaky(int):
        def __index__(self):
            raise AssertionError("not called")

    assert probe.to_json([Sneaky(4)]) == ("array", "[4]")
