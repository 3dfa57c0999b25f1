"""Sort keys as TableBuilder.sort reads them."""
import enum
import json

import pytest

from _vorla_rs import col, lit_int
from helpers import raises
from pipelines import column, expr, last_ops, snapshot, table


def key(by, descending=False, nulls_last=False):
    return {"by": by, "descending": descending, "nulls_last": nulls_last}


class Attrs:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Direction(enum.Enum):
    Asc = 1
    DESC = 2
    UP = 3


class Named:
    name = " Descending\u2003"


class Mapping(dict):
    """A dict subclass whose lookups of one key fail."""

    def __getitem__(self, k):
        if k == "expression":
            raise LookupError("no")
        return super().__getitem__(k)


READ = [
    ("a", [key(column("a"), nulls_last=True)]),
    (col("a"), [key(column("a"))]),
    (col("a") + lit_int(1), [key(expr(col("a") + lit_int(1)))]),
    ({"column": "a"}, [key(column("a"))]),
    (("a", "desc"), [key(column("a"), nulls_last=True), key(column("desc"), nulls_last=True)]),
    ([], []),
    ((), []),
    ({"by": col("b"), "column": "a"}, [key(column("b"))]),
    ({"expr": col("b"), "col": "a", "nulls_last": True}, [key(column("b"), nulls_last=True)]),
    ({"column_name": "a", "column": "z"}, [key(column("a"))]),
    ({"col": "a", "sort_direction": "asc", "order": "desc"}, [key(column("a"))]),
    ({"col": "a", "direction": " DESC "}, [key(column("a"), True)]),
    ({"col": "a", "order": "Descending"}, [key(column("a"), True)]),
    ({"col": "a", "order": "d"}, [key(column("a"), True)]),
    ({"col": "a", "order": "\u00a0ascending\n"}, [key(column("a"))]),
    ({"col": "a", "order": Direction.DESC}, [key(column("a"), True)]),
    ({"col": "a", "order": Direction.Asc}, [key(column("a"))]),
    ({"col": "a", "order": Named()}, [key(column("a"), True)]),
    (Mapping(expression=col("z"), column="a"), [key(column("a"))]),
    (Attrs(column="a", expression=col("b")), [key(column("a"))]),
    (Attrs(expression=col("b"), order="desc", nulls_last=True), [key(column("b"), True, True)]),
    (Attrs(column="a", sort_direction="desc"), [key(column("a"))]),
    ([{"column": "a"}, "b", col("c")],
     [key(column("a")), key(column("b"), nulls_last=True), key(column("c"))]),
]


@pytest.mark.parametrize("value,keys", READ)
def test_read(value, keys):
    t = table("a", "b")
    t.sort(value)
    assert last_ops(t)[-1] == {"Sort": keys}


REFUSED = [
    ({}, TypeError, "Missing 'column_name' or 'expression"),
    ({"expression": "a", "column": "a"}, TypeError,
     "'str' object cannot be converted to 'Expression'"),
    ({"column": 1}, TypeError, "'int' object cannot be converted to 'str'"),
    ({"column": "a", "nulls_last": 1}, TypeError, "'int' object cannot be converted to 'bool'"),
    ({"column": "a", "order": "up"}, TypeError, "Expected sort direction 'asc'/'desc' or SortOrder"),
    ({"column": "a", "order": 1}, TypeError, "Expected sort direction 'asc'/'desc' or SortOrder"),
    ({"column": "a", "order": Direction.UP}, ValueError, "Invalid sort direction 'UP'"),
    (5, TypeError,
     "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"),
    (Attrs(col="a"), TypeError,
     "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"),
    (Attrs(column="a", nulls_last="yes"), TypeError, "'str' object cannot be converted to 'bool'"),
    (["a", {}], TypeError, "Missing 'column_name' or 'expression"),
]


@pytest.mark.parametrize("value,exc,message", REFUSED)
def test_refused_unchanged_and_not_attributed(value, exc, message):
    t = table("a")
    before = snapshot(t)
    raises(exc, message, t.sort, value)
    assert snapshot(t) == before


class Raising:
    @property
    def column(self):
        raise KeyError("boom")


def test_attribute_errors_other_than_missing_propagate():
    with pytest.raises(KeyError):
        table("a").sort(Raising())


def test_a_list_changed_while_it_is_read_is_read_safely():
    items = []

    class Shrinking:
        @property
        def column(self):
            items.clear()
            return "a"

    items.extend([Shrinking(), "b", "c"])
    t = table("a")
    t.sort(items)
    assert last_ops(t)[-1] == {"Sort": [key(column("a"))]}


def test_sort_order_and_sort_by_classes():
    import _vorla_sort_probe as probe
    asc, desc = probe.sort_order(False), probe.sort_order(True)
    assert (repr(asc), int(asc)) == ("SortOrder.ASC", 0)
    assert (repr(desc), int(desc)) == ("SortOrder.DESC", 1)
    cls = type(asc)
    assert cls.ASC is asc and cls.DESC is desc and type(desc) is cls
    raises(TypeError, "cannot create '_vorla_sort_probe.SortOrder' instances", cls)
    raises(TypeError, "cannot create '_vorla_sort_probe.SortBy' instances",
           type(probe.sort_by("a", True, False)))
    a = {"Value": {"Node": "a"}}
    assert json.loads(probe.read(probe.sort_by("a", True, True))) == [[a, True, True]]
    assert json.loads(probe.read([{"column": "a", "order": desc},
                                  {"column": "a", "direction": asc, "sort_direction": desc}])) == \
        [[a, True, False], [a, True, False]]
    raises(TypeError, "Expected sort direction 'asc'/'desc' or SortOrder", probe.read,
           {"column": "a", "order": 0})


class _Interrupting(dict):
    def __init__(self, exc):
        super().__init__()
        self.exc = exc

    def __getitem__(self, key):
        raise self.exc


class _InterruptingName:
    def __init__(self, exc):
        self.exc = exc

    @property
    def name(self):
        raise self.exc


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3), MemoryError()])
@pytest.mark.parametrize(
    "make",
    [
        lambda exc: _Interrupting(exc),
        lambda exc: {"column": "a", "order": _InterruptingName(exc)},
    ],
    ids=["dict item", "direction name"],
)
def test_lookups_never_swallow_interrupts_or_memory_errors(make, exc):
    # Ordinary lookup errors mean "absent"; these stop the call unchanged.
    t = table("a")
    before = snapshot(t)
    with pytest.raises(type(exc)) as info:
        t.sort(make(exc))
    assert info.value is exc
    assert snapshot(t) == before
