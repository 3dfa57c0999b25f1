"""TableBuilder joins, with_columns_from, group_by and the static union."""
import pytest

from _vorla_rs import JoinMode, TableBuilder, col, left_col, lit_int, right_col
from helpers import raises
from pipelines import CallingKey, column, expr, nodes, snapshot, table

KEYS = [(col("id"), col("id"))]


@pytest.mark.parametrize("mode,suffix,columns", [
    ("Inner", None, ["id", "a", "id_right", "b"]),
    (JoinMode.Left, "_r", ["id", "a", "id_r", "b"]),
    ("Semi", None, ["id", "a"]),
    ("Anti", "_x", ["id", "a"]),
])
def test_join_closes_both_tables(mode, suffix, columns):
    left, right = table("id", "a"), table("id", "b")
    right_before = snapshot(right)
    assert left.join(right, mode, KEYS, suffix) is left
    assert left.list_current_columns() == columns
    assert snapshot(right) == right_before
    got = nodes(left)
    names = [n["name"] for n in got]
    assert names == ["id", "a", "tbl_from_source_nodes_@#1", "b", "tbl_from_source_nodes_@#2",
                     "join_tbl_from_source_nodes_@#1_tbl_from_source_nodes_@#2@#3",
                     "join_tbl_from_source_nodes_@#1_tbl_from_source_nodes_@#2@#3_table@#4"]
    join = got[5]["spec"]
    mode_name = mode if isinstance(mode, str) else mode.value
    assert join == {"type": "Join", "left": names[2], "right": names[4], "join_mode": mode_name,
                    "join_on": [[column("id"), column("id")]], "suffix": suffix or "_right",
                    "left_branch_name": None, "right_branch_name": None}
    assert got[6]["spec"]["table_operations"] == []


def test_with_columns_from_keeps_left_columns_and_the_new_ones():
    users, orders = table("id", "name"), table("id", "total")
    users.with_columns_from(orders, [("user_name", left_col("name")),
                                     ("order_total", right_col("total")),
                                     ("id", right_col("id"))], "Left", KEYS)
    assert users.list_current_columns() == ["name", "user_name", "order_total", "id"]
    ops = nodes(users)[-1]["spec"]["table_operations"]
    current = nodes(users)[-1]["name"]
    assert ops[0] == {"WithColumns": [
        ["user_name", {"Value": {"Node": [current, "name"]}}],
        ["order_total", {"Value": {"Node": [current, "total"]}}],
        ["id", {"Value": {"Node": [current, "id_right"]}}]]}
    assert [c for c, _ in ops[1]["Select"]] == ["name", "user_name", "order_total", "id"]


@pytest.mark.parametrize("by,aggregations,columns", [
    ("a", [("b", "SUM")], ["a", "b"]),
    (["a"], [("b", "Avg"), ("c", "AVERAGE"), ("b", "median"), ("c", "Unique")],
     ["a", "b", "c", "b", "c"]),
    (("a", "c"), [], ["a", "c"]),
])
def test_group_by(by, aggregations, columns):
    t = table("a", "b", "c")
    assert t.group_by(by, aggregations) is t
    assert t.list_current_columns() == list(dict.fromkeys(columns))
    got = nodes(t)
    assert [n["name"] for n in got[-3:]] == ["group_by@#1", "tbl_from_source_nodes_@#2", "table_@#3"]
    spec = got[-3]["spec"]
    assert spec["type"] == "GroupBy"
    assert spec["attributes"] == [["tbl_from_source_nodes_@#2", k] for k in
                                  ([by] if isinstance(by, str) else by)]
    kinds = {"sum": "Sum", "avg": "Avg", "average": "Avg", "median": "Median", "unique": "Unique"}
    assert [list(a) for a in spec["value_nodes"]] == [[kinds[n.lower()]] for _, n in aggregations]


def test_union_of_builders():
    t1, t2 = table("a", "b"), table("b", "c")
    before = snapshot(t1), snapshot(t2)
    u = TableBuilder.union([t1, t2])
    assert u is not t1 and (snapshot(t1), snapshot(t2)) == before
    got = nodes(u)
    assert [n["name"] for n in got] == ["a", "b", "tbl_from_source_nodes_@#1", "c",
                                        "tbl_from_source_nodes_@#2", "union_@#3", "table_@#4"]
    assert got[5]["spec"] == {"type": "Union", "inputs": [got[2]["name"], got[4]["name"]],
                              "columns": None}
    assert len(got[6]["spec"]["value_nodes"]) == 4  # b once per table
    assert u.list_current_columns() == ["a", "b", "c"]


def test_union_of_one_is_a_copy_and_of_none_an_empty_union():
    t = table("a")
    one = TableBuilder.union((t,))
    assert one.current_table_name() == t.current_table_name() and snapshot(one) == snapshot(t)
    one.limit(1)
    assert snapshot(one) != snapshot(t)
    empty = nodes(TableBuilder.union([]))
    assert [n["spec"]["type"] for n in empty] == ["Union", "Table"]
    assert empty[0]["spec"]["inputs"] == []


REFUSED = [
    (lambda t, o: t.join(t, "Inner", KEYS, None), RuntimeError, "Already mutably borrowed"),
    (lambda t, o: t.with_columns_from(t, [], "Inner", KEYS), RuntimeError,
     "Already mutably borrowed"),
    (lambda t, o: t.join(o, "Inner", KEYS), TypeError,
     "TableBuilder.join() missing 1 required positional argument: 'suffix'"),
    (lambda t, o: t.join(5, "Inner", KEYS, None), TypeError,
     "argument 'right_table': 'int' object cannot be converted to 'TableBuilder'"),
    (lambda t, o: t.join(o, "inner", KEYS, None), ValueError, "Unknown join mode"),
    (lambda t, o: t.join(o, 3, KEYS, None), ValueError, "Invalid join mode"),
    (lambda t, o: t.join(o, "Inner", [(col("a"),)], None), ValueError,
     "expected tuple of length 2, but got tuple of length 1"),
    (lambda t, o: t.join(o, "Inner", [(col("a"), "b")], None), TypeError,
     "argument 'join_on': 'str' object cannot be converted to 'Expression'"),
    (lambda t, o: t.join(o, "Inner", KEYS, 1), TypeError,
     "argument 'suffix': 'int' object cannot be converted to 'str'"),
    (lambda t, o: t.with_columns_from(o, [(col("a"), "x")], "Inner", KEYS), TypeError,
     "argument 'columns': 'Expression' object cannot be converted to 'str'"),
    (lambda t, o: t.group_by(1, [("b", "sum")]), TypeError,
     "group_by 'by' parameter must be a string or list of strings"),
    (lambda t, o: t.group_by(1, [("b",)]), ValueError,
     "expected tuple of length 2, but got tuple of length 1"),
    (lambda t, o: t.group_by("a", [("b", "count")]), ValueError,
     "Unknown aggregation type: 'count'. Must be one of: sum, avg, median, unique"),
    (lambda t, o: TableBuilder.union([t, 1]), TypeError,
     "argument 'table_builders': 'int' object cannot be converted to 'TableBuilder'"),
]


@pytest.mark.parametrize("call,exc,message", REFUSED)
def test_refused_combinations_change_nothing(call, exc, message):
    t, other = table("a", "b"), table("a")
    before = snapshot(t), snapshot(other)
    raises(exc, message, call, t, other)
    assert (snapshot(t), snapshot(other)) == before


class Mode:
    """A join mode whose value is read while the right table is held."""
    _vorla_join_mode_marker = True

    def __init__(self, call):
        self.call = call

    @property
    def value(self):
        self.call()
        return "Inner"


def test_right_table_is_held_while_the_arguments_are_read():
    t, other = table("a"), table("a")
    raises(RuntimeError, "Already borrowed", t.join, other, Mode(lambda: other.limit(1)), KEYS,
           None)
    assert other.current_table_name()  # released again
    t.join(other, Mode(lambda: other.list_current_columns()), KEYS, None)
    assert t.list_current_columns() == ["a", "a_right"]


def test_busy_builders_cannot_be_read_as_arguments():
    t, other = table("a"), table("a")
    for call in [lambda: TableBuilder.union([other, t]),
                 lambda: other.join(t, "Inner", KEYS, None),
                 lambda: other.with_columns_from(t, [], "Inner", KEYS)]:
        before = snapshot(other)
        raises(RuntimeError, "Already mutably borrowed", t.sort, CallingKey(call))
        assert snapshot(other) == before
