"""TableBuilder: construction, build_json, and the row and column operations."""
import collections.abc
import json
import re

import pytest

from _vorla_rs import (Condition, Expression, TableBuilder, col, lit_bool, lit_int, lit_str,
                       sql_column)
from helpers import check_class_signature, raises
from pipelines import CallingKey, column, expr, last_ops, nodes, snapshot, source, table

TRUE = {"Value": {"Bool": True}}
NAME = re.compile(r"tbl_from_source_nodes_@[A-Za-z0-9]{7}\Z")


def test_empty_builder_is_one_table_with_an_empty_select():
    t = TableBuilder([])
    assert t.list_current_columns() == []
    assert NAME.match(t.current_table_name())
    assert nodes(t) == [{"name": "tbl_from_source_nodes_@#1",
                         "spec": {"type": "Table", "value_nodes": [],
                                  "table_operations": [{"Select": []}]}}]


@pytest.mark.parametrize("make", [list, tuple])
def test_source_columns_then_the_table(make):
    t = TableBuilder(make(source("a", "b")))
    assert t.list_current_columns() == ["a", "b"]
    got = nodes(t)
    assert [n["name"] for n in got] == ["a", "b", "tbl_from_source_nodes_@#1"]
    assert got[0]["spec"] == {"type": "SqlValueNode", "sql_projection": "p_a",
                              "data_view_name": "v", "data_type": "Int", "column_name": "a"}
    assert got[2]["spec"]["value_nodes"] == ["a", "b"]
    assert got[2]["spec"]["table_operations"] == [
        {"Select": [["a", column("a")], ["b", column("b")]]}]


def test_source_objects_are_copied_and_reusable():
    a = source("a")
    TableBuilder(a), TableBuilder(a)
    assert repr(a[0]) == "SqlColumn(name='a', data_type=Int, data_view='v', sql_projection='p_a')"


def test_build_json_layout():
    t = table("é")
    text = t.build_json()
    assert text == t.build_json()  # reading does not change the pipeline
    assert text.startswith('[\n  {\n    "name": "é",\n    "spec": {\n      "type": "SqlValueNode",')
    assert not text.endswith("\n") and text.endswith("\n  }\n]")
    assert '"Select": [\n' in text


def test_build_json_leaves_the_builder_as_it_was():
    # Writing lends the open table out and takes it back: what was there
    # before stays, and later operations go on after it.
    t = table("a", "b").with_column("c", col("a") + lit_int(1)).filter(col("c") > lit_int(2))
    before = nodes(t)
    assert len(before[-1]["spec"]["table_operations"]) == 3
    assert nodes(t) == before
    t = t.filter(col("b") > lit_int(0))
    after = nodes(t)
    assert after[:-1] == before[:-1]
    assert after[-1]["spec"]["table_operations"][:3] == before[-1]["spec"]["table_operations"]
    assert list(after[-1]["spec"]["table_operations"][3]) == ["Filter"]
    assert t.list_current_columns() == ["a", "b", "c"]


def test_build_json_of_a_very_deep_expression():
    # Each level indents its lines further, so the text grows with the
    # square of the depth: 100,000 levels would be about 10^11 bytes.
    e = col("a")
    for _ in range(100_000):
        e = e + lit_int(1)
    t = table("a").with_column("x", e)
    with pytest.raises(ValueError) as info:
        t.build_json()
    assert type(info.value) is ValueError
    assert re.fullmatch(r"JSON text too large: the indented node list passes 536870912 bytes "
                        r"at a nesting depth of \d+", str(info.value))
    # A deep expression whose text fits is written whole, and the builder
    # keeps working after the refusal.
    shallow = col("a")
    for _ in range(300):
        shallow = shallow + lit_int(1)
    text = table("a").with_column("x", shallow).build_json()
    assert text.count('"operator": "Add"') == 300
    assert json.loads(text)[-1]["spec"]["type"] == "Table"
    assert t.list_current_columns() == ["a", "x"]


def test_constructor_errors():
    a = source("a")[0]
    raises(TypeError, "argument 'source_nodes': 'SourceNode_SqlNode' object cannot be converted "
           "to 'Sequence'", TableBuilder, a)
    raises(TypeError, "argument 'source_nodes': Can't convert 'str' to a list", TableBuilder, "ab")
    raises(TypeError, "argument 'source_nodes': 'int' object cannot be converted to 'SourceNode'",
           TableBuilder, [a, 1])
    raises(TypeError, "TableBuilder.__new__() missing 1 required positional argument: "
           "'source_nodes'", TableBuilder)
    check_class_signature(TableBuilder, "(source_nodes)")


# (call, the operation appended); col("a") etc. refer to the table's columns.
APPENDED = [
    (lambda t: t.filter(col("a") > lit_int(1)),
     {"Filter": expr(col("a") > lit_int(1))["Condition"]}),
    (lambda t: t.filter(col("a")), {"Filter": {"Equals": [column("a"), TRUE, False]}}),
    (lambda t: t.filter(expr=lit_bool(True)),
     {"Filter": {"Equals": [{"Value": {"Bool": True}}, TRUE, False]}}),
    (lambda t: t.sort([]), {"Sort": []}),
    (lambda t: t.sort("a"), {"Sort": [{"by": column("a"), "descending": False, "nulls_last": True}]}),
    (lambda t: t.limit(0), {"Limit": {"offset": None, "limit": 0}}),
    (lambda t: t.limit(4294967295), {"Limit": {"offset": None, "limit": 4294967295}}),
    (lambda t: t.offset(-5), {"Limit": {"offset": -5, "limit": None}}),
    (lambda t: t.offset(2**63 - 1), {"Limit": {"offset": 2**63 - 1, "limit": None}}),
    (lambda t: t.offset_limit(3, limit=7), {"Limit": {"offset": 3, "limit": 7}}),
    (lambda t: t.with_row_number("rn"), {"WithRowNumber": ["rn", None]}),
    (lambda t: t.with_row_number("rn", None), {"WithRowNumber": ["rn", None]}),
    (lambda t: t.with_row_number(offset=5, column_name="rn"), {"WithRowNumber": ["rn", 5]}),
    (lambda t: t.with_column("c", col("a") + lit_int(1)),
     {"WithColumns": [["c", expr(col("a") + lit_int(1))]]}),
    (lambda t: t.select([("a", "x"), (col("b") * lit_int(2), "y")]),
     {"Select": [["x", column("a")], ["y", expr(col("b") * lit_int(2))]]}),
    (lambda t: t.select([]), {"Select": []}),
    (lambda t: t.select((("a", "x"), ("a", "x"))), {"Select": [["x", column("a")]] * 2}),
    (lambda t: t.select_columns(["b", "a"]), {"Select": [["b", column("b")], ["a", column("a")]]}),
    (lambda t: t.rename("a", "z"), {"Select": [["z", column("a")], ["b", column("b")]]}),
    (lambda t: t.rename("nope", "z"), {"Select": [["a", column("a")], ["b", column("b")]]}),
    (lambda t: t.rename_multiple([("a", "b"), ("b", "a")]),
     {"Select": [["b", column("a")], ["a", column("b")]]}),
    (lambda t: t.rename_multiple([("a", "x"), ("a", "y")]),
     {"Select": [["y", column("a")], ["b", column("b")]]}),
    (lambda t: t.drop("a"), {"Select": [["b", column("b")]]}),
    (lambda t: t.drop(["a"]), {"Select": [["b", column("b")]]}),
    (lambda t: t.drop(("a", "b", "zz")), {"Select": []}),
    (lambda t: t.drop("zz"), {"Select": [["a", column("a")], ["b", column("b")]]}),
]


@pytest.mark.parametrize("call,appended", APPENDED)
def test_each_operation_appends_one(call, appended):
    t = table("a", "b")
    before = last_ops(t)
    assert call(t) is t
    assert last_ops(t) == before + [appended]
    assert len(nodes(t)) == 3  # no node was made


COLUMNS_AFTER = [
    (lambda t: t.with_row_number("rn"), ["a", "b", "rn"]),
    (lambda t: t.with_column("a", lit_int(1)), ["b", "a"]),
    (lambda t: t.rename("a", "b"), ["b", "b"]),
    (lambda t: t.rename_multiple([("a", "b"), ("b", "a")]), ["b", "a"]),
    (lambda t: t.select([("a", "x")]).with_column("y", col("x")), ["x", "y"]),
    (lambda t: t.filter(col("a")).sort("a").limit(1), ["a", "b"]),
]


@pytest.mark.parametrize("call,columns", COLUMNS_AFTER)
def test_current_columns_follow_the_operations(call, columns):
    t = table("a", "b")
    call(t)
    assert t.list_current_columns() == columns


# (call, exception, message): each leaves the builder unchanged.
REFUSED = [
    (lambda t: t.filter(col("a").eq_condition(lit_int(1))), TypeError,
     "argument 'expr': 'Condition' object cannot be converted to 'Expression'"),
    (lambda t: t.filter("a"), TypeError,
     "argument 'expr': 'str' object cannot be converted to 'Expression'"),
    (lambda t: t.limit(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda t: t.limit(4294967296), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda t: t.limit(1.5), TypeError,
     "argument 'limit': 'float' object cannot be interpreted as an integer"),
    (lambda t: t.offset(2**63), OverflowError, "int too big to convert"),
    (lambda t: t.offset_limit(1.0, "not read"), TypeError,
     "argument 'offset': 'float' object cannot be interpreted as an integer"),
    (lambda t: t.offset_limit(1, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda t: t.with_row_number("rn", 2**32), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda t: t.with_row_number(5), TypeError,
     "argument 'column_name': 'int' object cannot be converted to 'str'"),
    (lambda t: t.with_column("c", 1), TypeError,
     "argument 'expression': 'int' object cannot be converted to 'Expression'"),
    (lambda t: t.select([(1, "x")]), TypeError, "select() expects tuples of (Expression or str, str)"),
    (lambda t: t.select([("a", 1)]), TypeError,
     "argument 'selections': 'int' object cannot be converted to 'str'"),
    (lambda t: t.select([(1, "x"), ("a", "x", "y")]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda t: t.select([["a", "x"]]), TypeError,
     "argument 'selections': 'list' object cannot be converted to 'tuple'"),
    (lambda t: t.select("a"), TypeError, "argument 'selections': Can't convert 'str' to a list"),
    (lambda t: t.select_columns([1]), TypeError,
     "argument 'columns': 'int' object cannot be converted to 'str'"),
    (lambda t: t.rename("a", None), TypeError,
     "argument 'new_name': 'NoneType' object cannot be converted to 'str'"),
    (lambda t: t.rename_multiple([("a",)]), ValueError,
     "expected tuple of length 2, but got tuple of length 1"),
    (lambda t: t.drop(1), TypeError, "drop 'columns' parameter must be a string or list of strings"),
    (lambda t: t.drop(["a", 1]), TypeError,
     "drop 'columns' parameter must be a string or list of strings"),
    (lambda t: t.set_table_name(b"x"), TypeError,
     "argument 'name': 'bytes' object cannot be converted to 'str'"),
    (lambda t: t.detach(None), TypeError,
     "argument 'new_table_name': 'NoneType' object cannot be converted to 'str'"),
    (lambda t: t.limit(), TypeError, "TableBuilder.limit() missing 1 required positional argument: "
     "'limit'"),
    (lambda t: t.limit(1, 2), TypeError,
     "TableBuilder.limit() takes 1 positional argument but 2 were given"),
    (lambda t: t.limit(1, limit=2), TypeError,
     "TableBuilder.limit() got multiple values for argument 'limit'"),
    (lambda t: t.rename("a", "b", newname="c"), TypeError,
     "TableBuilder.rename() got an unexpected keyword argument 'newname'"),
    (lambda t: TableBuilder.limit(5, 1), TypeError,
     "'int' object cannot be converted to 'TableBuilder'"),
    (lambda t: TableBuilder.build_json("x"), TypeError,
     "'str' object cannot be converted to 'TableBuilder'"),
]


@pytest.mark.parametrize("call,exc,message", REFUSED)
def test_refused_calls_change_nothing(call, exc, message):
    t = table("a", "b")
    before = snapshot(t)
    raises(exc, message, call, t)
    assert snapshot(t) == before


def test_set_table_name_and_detach():
    t = table("a", "b").with_column("c", lit_int(1))
    old = t.current_table_name()
    assert t.set_table_name("") is t and t.current_table_name() == ""
    t.set_table_name(old)
    assert t.detach("t2") is t
    assert t.current_table_name() == "t2"
    assert t.list_current_columns() == ["a", "b", "c"]
    got = json.loads(t.build_json())
    assert got == [{"name": "t2", "spec": {"type": "Table", "table_operations": [],
                                            "value_nodes": [[old, "a"], [old, "b"], [old, "c"]]}}]


@pytest.mark.parametrize("reenter,message", [
    (lambda t: t.limit(1), "Already borrowed"),
    (lambda t: t.current_table_name(), "Already mutably borrowed"),
    (lambda t: t.list_current_columns(), "Already mutably borrowed"),
    (lambda t: t.build_json(), "Already borrowed"),
])
def test_reentrant_calls_are_refused(reenter, message):
    t = table("a", "b")
    before = snapshot(t)
    raises(RuntimeError, message, t.sort, CallingKey(lambda: reenter(t)))
    assert snapshot(t) == before
    t.sort(CallingKey(lambda: None))  # the borrow was given back
    assert last_ops(t)[-1] == {"Sort": [{"by": column("a"), "descending": False,
                                         "nulls_last": False}]}


class CallingSequence(collections.abc.Sequence):
    """A sequence whose item access first runs `call` (re-entrant Python code)."""

    def __init__(self, items, call):
        self.items, self.call = items, call

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.call()
        return self.items[i]


def test_reentrant_sequence_items_are_refused():
    t = table("a", "b")
    before = snapshot(t)
    raises(RuntimeError, "Already borrowed", t.select_columns,
           CallingSequence(["a"], lambda: t.drop("a")))
    assert snapshot(t) == before
    assert t.select_columns(CallingSequence(["b"], lambda: None)) is t
    assert t.list_current_columns() == ["b"]


def test_docstrings_carry_text_signatures():
    t = table("a")
    for name, sig in [("build_json", "($self)"), ("limit", "($self, limit)"),
                      ("with_row_number", "($self, column_name, offset=None)"),
                      ("join", "($self, right_table, join_mode, join_on, suffix)"),
                      ("group_by", "($self, by, aggregations)")]:
        assert getattr(TableBuilder, name).__text_signature__ == sig
        assert getattr(t, name).__doc__
    assert TableBuilder.union.__text_signature__ == "(table_builders)"
    assert isinstance(TableBuilder.__doc__, str) and Expression.__doc__ and Condition.__doc__


def test_sql_column_round_trip_through_builder():
    s = sql_column("n", "DateTime", "view", "proj")
    assert nodes(TableBuilder([s]))[0]["spec"]["data_type"] == "DateTime"


@pytest.mark.parametrize("inside", ["", "é", '\x01"\\\n\x7f', "末\U0001F600"])
def test_build_json_of_long_and_short_texts(inside):
    # A text of many megabytes, then a short one: each call sizes its room
    # from the text before, and texts that are ASCII or not, large or
    # small, come out the same. The special characters straddle the point
    # where a long string is split for escaping.
    literal = "x" * 65535 + inside + "y" * (17 << 20)
    large = table("a").with_column("big", lit_str(literal))
    small = table("a").with_column("s" + inside, lit_str(inside))
    for t, name, value in [(large, "big", literal), (large, "big", literal),
                           (small, "s" + inside, inside), (small, "s" + inside, inside)]:
        text = t.build_json()
        document = json.loads(text)
        assert document[-1]["spec"]["table_operations"][-1] == {
            "WithColumns": [[name, {"Value": {"String": value}}]]}
        assert text == json.dumps(document, indent=2, ensure_ascii=False)
