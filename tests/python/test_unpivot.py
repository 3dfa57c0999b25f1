"""unpivot_builder() and UnpivotBuilder."""
import re

import pytest

from _vorla_rs import DataType, TableBuilder, UnpivotBuilder, col, lit_int
from helpers import raises
from pipelines import nodes, snapshot, table

PLACEHOLDER = re.compile(r"default_uninit_table@[A-Za-z0-9]{7}\Z")
CONSUMED = "UnpivotBuilder already consumed"
EMPTY_TABLE = {"type": "Table", "value_nodes": [], "table_operations": []}


def wide():
    return table("id", "x", "b", "a")


def unpivot_nodes(u):
    """The unpivot node, the closed input table and the new table of into_table()."""
    return nodes(u.into_table())[-3:]


def test_column_order_and_node_order():
    t = wide().limit(5)
    input_name = t.current_table_name()
    u = t.unpivot_builder()
    assert type(u) is UnpivotBuilder
    assert (u.add_retained_column("id").add_retained_columns(["x", "x"])
            .add_column_mapping("b", "b").add_column_mapping_by_type(["a", "x"], "Int", "a")
            .add_column_mapping("x", "b").with_index_name("i")
            .with_write_unpivoted_column_type("wt").with_attribute_index_name("ai")
            .with_write_unpivoted_column_name("wn")) is u
    result = u.into_table()
    got = nodes(result)
    assert [n["name"] for n in got] == ["id", "x", "b", "a", "unpivot_@#1",
                                        "tbl_from_source_nodes_@#2", "table_@#3"]
    def at(c):
        return ["tbl_from_source_nodes_@#2", c]

    assert got[4]["spec"] == {
        "type": "Unpivot",
        "retained_columns": [at("id"), at("x"), at("x")],
        "column_mappings": [
            {"source": {"ByName": at("b")}, "target_column": "b"},
            {"source": {"ByDataType": {"data_type": "Int",
                                       "potential_sources": [at("a"), at("x")]}},
             "target_column": "a"},
            {"source": {"ByName": at("x")}, "target_column": "b"}],
        "write_unpivoted_column_name": "wn", "write_unpivoted_column_type": "wt",
        "attribute_index_name": "ai", "index_name": "i"}
    assert got[5]["name"] == "tbl_from_source_nodes_@#2"
    assert got[5]["spec"]["table_operations"][-1] == {"Limit": {"offset": None, "limit": 5}}
    assert got[6]["spec"]["value_nodes"] == [["unpivot_@#1", c] for c in
                                             ("id", "x", "x", "a", "b", "wn", "wt", "ai", "i")]
    assert result.list_current_columns() == ["id", "x", "a", "b", "wn", "wt", "ai", "i"]
    assert input_name.startswith("tbl_from_source_nodes_@")


def test_targets_sorted_by_bytes_once_each():
    u = wide().unpivot_builder()
    for source, target in [("x", "b"), ("a", "ab"), ("b", "B"), ("id", "b"), ("x", "a")]:
        u.add_column_mapping(source, target)
    unpivot, _, new = unpivot_nodes(u)
    assert len(unpivot["spec"]["column_mappings"]) == 5
    assert [c for _, c in new["spec"]["value_nodes"]] == ["B", "a", "ab", "b"]


def test_into_table_right_away():
    unpivot, closed, new = unpivot_nodes(wide().unpivot_builder())
    assert unpivot["spec"] == {"type": "Unpivot", "retained_columns": [], "column_mappings": [],
                               "write_unpivoted_column_name": None,
                               "write_unpivoted_column_type": None,
                               "attribute_index_name": None, "index_name": None}
    assert unpivot["name"] == "unpivot_@#1"
    assert closed["spec"]["value_nodes"] == ["id", "x", "b", "a"]
    assert new["spec"] == EMPTY_TABLE and re.fullmatch(r"table_@#\d", new["name"])


def test_later_name_replaces_earlier():
    unpivot, _, new = unpivot_nodes(wide().unpivot_builder().add_retained_column("id")
                                    .with_index_name("a").with_index_name("b"))
    assert unpivot["spec"]["index_name"] == "b"
    assert [c for _, c in new["spec"]["value_nodes"]] == ["id", "b"]


def test_data_type_by_enum_or_name():
    def mapping(data_type):
        u = wide().unpivot_builder().add_column_mapping_by_type(("a", "b"), data_type, "t")
        return unpivot_nodes(u)[0]["spec"]["column_mappings"]

    assert mapping("Float") == mapping(DataType.Float)
    assert mapping("Float")[0]["source"]["ByDataType"]["data_type"] == "Float"


def test_placeholder_left_and_second_hand_off():
    t = wide()
    first = t.unpivot_builder()
    assert PLACEHOLDER.match(t.current_table_name())
    assert nodes(t) == [{"name": "default_uninit_table@#1", "spec": EMPTY_TABLE}]
    second = t.unpivot_builder()
    t.limit(1)  # not seen by either
    assert [n["name"] for n in nodes(first.into_table())][:4] == ["id", "x", "b", "a"]
    got = nodes(second.into_table())
    assert [n["spec"]["type"] for n in got] == ["Unpivot", "Table", "Table"]
    assert got[1]["name"].startswith("default_uninit_table@") and got[1]["spec"] == EMPTY_TABLE


def test_from_branches():
    ctx = wide().fork()
    branch = ctx.add_branch()
    result = branch.unpivot_builder().add_retained_column("id").into_table()
    assert PLACEHOLDER.match(branch.current_table_name())
    assert result.list_current_columns() == ["id"]
    branch.finish_branch()
    raises(RuntimeError,
           "Fork branch builder in an invalid state, have you already called finish_branch?",
           branch.unpivot_builder)
    pbranch = wide().partition().create_branch(col("x") > lit_int(0))
    assert pbranch.unpivot_builder().add_retained_column("x").into_table().list_current_columns() \
        == ["x"]
    assert PLACEHOLDER.match(pbranch.current_table_name())


ARGUMENT_ERRORS = [
    (lambda u: u.with_index_name(1), TypeError,
     "argument 'column': 'int' object cannot be converted to 'str'"),
    (lambda u: u.with_attribute_index_name(None), TypeError,
     "argument 'column': 'NoneType' object cannot be converted to 'str'"),
    (lambda u: u.with_write_unpivoted_column_name(b"x"), TypeError,
     "argument 'column': 'bytes' object cannot be converted to 'str'"),
    (lambda u: u.with_write_unpivoted_column_type(DataType), TypeError, None),
    (lambda u: u.add_retained_column(["a"]), TypeError,
     "argument 'column': 'list' object cannot be converted to 'str'"),
    (lambda u: u.add_retained_columns("ab"), TypeError,
     "argument 'columns': Can't convert 'str' to a list"),
    (lambda u: u.add_retained_columns(["a", 1]), TypeError,
     "argument 'columns': 'int' object cannot be converted to 'str'"),
    (lambda u: u.add_retained_columns(5), TypeError,
     "argument 'columns': 'int' object cannot be converted to 'Sequence'"),
    (lambda u: u.add_column_mapping("a", 2), TypeError,
     "argument 'target_column': 'int' object cannot be converted to 'str'"),
    (lambda u: u.add_column_mapping_by_type("a", "Int", "t"), TypeError,
     "argument 'source_columns': Can't convert 'str' to a list"),
    (lambda u: u.add_column_mapping_by_type(["a"], "float", "t"), ValueError, "Unknown datatype"),
    (lambda u: u.add_column_mapping_by_type(["a"], 3, "t"), ValueError, "Invalid datatype"),
    (lambda u: u.add_column_mapping_by_type(["a"], "Int", 3), TypeError,
     "argument 'target_column': 'int' object cannot be converted to 'str'"),
    (lambda u: u.add_column_mapping("a"), TypeError,
     "UnpivotBuilder.add_column_mapping() missing 1 required positional argument: "
     "'target_column'"),
]


@pytest.mark.parametrize("call,exc,message", ARGUMENT_ERRORS)
def test_argument_errors_change_nothing(call, exc, message):
    u = wide().unpivot_builder().add_retained_column("id").add_column_mapping("a", "v")
    with pytest.raises(exc) as info:
        call(u)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    unpivot, _, new = unpivot_nodes(u)
    assert unpivot["spec"]["retained_columns"] == [[unpivot["spec"]["retained_columns"][0][0],
                                                    "id"]]
    assert len(unpivot["spec"]["column_mappings"]) == 1
    assert [c for _, c in new["spec"]["value_nodes"]] == ["id", "v"]
    # On a consumed builder the argument error still comes first.
    with pytest.raises(exc) as info:
        call(u)
    if message is not None:
        assert str(info.value) == message


CONSUMED_CALLS = [
    lambda u: u.into_table(),
    lambda u: u.with_index_name("i"),
    lambda u: u.with_attribute_index_name("i"),
    lambda u: u.with_write_unpivoted_column_name("i"),
    lambda u: u.with_write_unpivoted_column_type("i"),
    lambda u: u.add_retained_column("i"),
    lambda u: u.add_retained_columns([]),
    lambda u: u.add_column_mapping("a", "b"),
    lambda u: u.add_column_mapping_by_type([], DataType.Int, "b"),
]


@pytest.mark.parametrize("call", CONSUMED_CALLS)
def test_consumed_builder(call):
    u = wide().unpivot_builder()
    result = u.into_table()
    before = snapshot(result)
    raises(RuntimeError, CONSUMED, call, u)
    assert snapshot(result) == before


def test_reentrant_sequence_is_refused():
    u = wide().unpivot_builder()

    class Columns:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError(i)
            u.add_retained_column("z")
            return "a"

    import collections.abc
    collections.abc.Sequence.register(Columns)
    raises(RuntimeError, "Already borrowed", u.add_retained_columns, Columns())
    assert unpivot_nodes(u)[0]["spec"]["retained_columns"] == []


def test_class_cannot_be_made_and_has_text_signatures():
    raises(TypeError, "cannot create '_vorla_rs.UnpivotBuilder' instances", UnpivotBuilder)
    assert UnpivotBuilder.with_index_name.__text_signature__ == "($self, column)"
    assert UnpivotBuilder.add_column_mapping_by_type.__text_signature__ == (
        "($self, source_columns, data_type, target_column)")
    assert TableBuilder.unpivot_builder.__text_signature__ == "($self)"
    raises(TypeError, "'int' object cannot be converted to 'UnpivotBuilder'",
           UnpivotBuilder.into_table, 5)
