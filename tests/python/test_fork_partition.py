"""Fork and partition contexts, their branch builders, and the write-back."""
import gc
import json
import re
import sys
import weakref

import pytest

import _vorla_rs
from _vorla_rs import (ForkBranchBuilder, ForkContext, PartitionBranchBuilder, PartitionContext,
                       TableBuilder, col, lit_int)
import test_table_builder
from helpers import raises
from pipelines import CallingKey, column, expr, last_ops, nodes, snapshot, table

FORK_PENDING = ("Fork context is in an invalid state. It must only be used after finishing "
                "pending branches")
PARTITION_PENDING = ("Partition context is in an invalid state. It must only be used after "
                     "finishing pending branches")
FORK_FINISHED = "Fork branch builder in an invalid state, have you already called finish_branch?"
PARTITION_FINISHED = ("Partition branch builder in an invalid state, have you already called "
                      "finish_branch?")
KEYS = [(col("a"), col("a"))]
PLACEHOLDER = re.compile(r"default_uninit_table@[A-Za-z0-9]{7}\Z")


def names(builder):
    return [n["name"] for n in nodes(builder)]


def test_fork_round_trip():
    t = table("a", "b")
    base = snapshot(t)
    ctx = t.fork()
    assert type(ctx) is ForkContext
    assert PLACEHOLDER.match(t.current_table_name())
    assert nodes(t)[0]["spec"] == {"type": "Table", "value_nodes": [], "table_operations": []}
    t.limit(1)  # lost at the write-back
    b0 = ctx.add_branch()
    assert type(b0) is ForkBranchBuilder
    assert re.fullmatch(r"fork_@[A-Za-z0-9]{7}table_branch_0_@[A-Za-z0-9]{7}",
                        b0.current_table_name())
    assert b0.list_current_columns() == ["a", "b"]
    assert b0.filter(col("a")) is b0
    assert b0.finish_branch() is ctx
    b1 = ctx.add_branch()
    assert "table_branch_1_" in b1.current_table_name()
    b1.finish_branch()
    assert ctx.union() is t
    got = names(t)
    assert got == ["fork_@#1table_branch_0_@#2", "fork_@#1table_branch_1_@#3", "union_@#4",
                   "a", "b", "tbl_from_source_nodes_@#5", "fork_@#1", "table_@#6"]
    assert nodes(t)[6]["spec"] == {"type": "Fork", "value_nodes": [[got[5], "a"], [got[5], "b"]]}
    assert json.loads(t.build_json())[3:6] == json.loads(base)  # the base, unchanged
    assert nodes(t)[2]["spec"]["inputs"] == got[:2]


def test_one_branch_gives_that_branch_as_the_current_table():
    t = table("a")
    ctx = t.fork()
    b = ctx.add_branch()
    name = b.current_table_name()
    b.finish_branch()
    ctx.union()
    assert t.current_table_name() == name
    assert [n["spec"]["type"] for n in nodes(t)] == ["SqlValueNode", "Table", "Fork", "Table"]


def test_union_without_finished_branch_gives_the_pipeline_back():
    t = table("a", "b").with_column("c", lit_int(1))
    before = snapshot(t)
    for opened in (t.fork, t.partition):
        assert opened().union() is t
        assert snapshot(t) == before


@pytest.mark.parametrize("left,right,layout", [
    (2, 0, [("b2", "b0"), ("b1",)]),
    (0, 2, [("b0", "b2"), ("b1",)]),
    (1, 0, [("b1", "b0"), ("b2",)]),
])
def test_join_branches_orders(left, right, layout):
    t = table("a")
    ctx = t.fork()
    tables = {}
    for label in ("b0", "b1", "b2"):
        b = ctx.add_branch()
        tables[label] = b.current_table_name()
        b.finish_branch()
    assert ctx.join_branches(left, right, "Inner", KEYS, None) is ctx
    ctx.union()
    got = json.loads(t.build_json())
    union = next(n for n in got if n["spec"]["type"] == "Union")
    joins = {n["name"]: n["spec"] for n in got if n["spec"]["type"] == "Join"}
    (join_name, join), = joins.items()
    assert (join["left"], join["right"]) == (tables[layout[0][0]], tables[layout[0][1]])
    assert union["spec"]["inputs"][1] == tables[layout[1][0]]
    assert union["spec"]["inputs"][0].startswith(join_name)


@pytest.mark.parametrize("left,right", [(0, 0), (0, 2), (5, 1)])
def test_join_branches_refuses_bad_indexes(left, right):
    ctx = table("a").fork()
    ctx.add_branch().finish_branch()
    ctx.add_branch().finish_branch()
    with pytest.raises(IndexError, match="cannot join branches"):
        ctx.join_branches(left, right, "Inner", KEYS, None)
    ctx.join_branches(0, 1, "Inner", KEYS, None)  # the branches are still there


def test_join_branches_argument_errors_come_first():
    ctx = table("a").fork()
    b = ctx.add_branch()
    raises(OverflowError, "can't convert negative int to unsigned", ctx.join_branches, -1, 0,
           "Inner", KEYS, None)
    raises(ValueError, "Unknown join mode", ctx.join_branches, 0, 1, "inner", KEYS, None)
    raises(RuntimeError, FORK_PENDING, ctx.join_branches, 0, 1, "Inner", KEYS, None)
    b.finish_branch()


def test_fork_state_machine():
    t = table("a")
    ctx = t.fork()
    b = ctx.add_branch()
    raises(RuntimeError, FORK_PENDING, ctx.add_branch)
    raises(RuntimeError, "Cannot union forks. Do you have pending branches?", ctx.union)
    assert b.limit(1) is b  # still usable
    b.finish_branch()
    raises(RuntimeError, "Branch has been finished already.", b.finish_branch)
    for call in [lambda: b.limit(1), lambda: b.current_table_name(),
                 lambda: b.list_current_columns(), lambda: b.set_table_name("x")]:
        raises(RuntimeError, FORK_FINISHED, call)
    # argument errors come before the state
    raises(OverflowError, "can't convert negative int to unsigned", b.limit, -1)
    raises(TypeError, "argument 'right_table': 'int' object cannot be converted to "
           "'ForkBranchBuilder'", b.join, 1, "Inner", KEYS, None)
    raises(RuntimeError, "Fork context is in an invalid state. Inner table is missing", b.fork)
    raises(RuntimeError, "Partition context is in an invalid state. Inner table is missing",
           b.partition)
    assert ctx.union() is t
    raises(RuntimeError, "Cannot union forks. Do you have pending branches?", ctx.union)
    raises(RuntimeError, FORK_PENDING, ctx.add_branch)


def test_branch_joins_only_its_own_class():
    ctx = table("a").fork()
    b = ctx.add_branch()
    other = table("a").fork().add_branch()
    other_before = other.list_current_columns()
    raises(TypeError, "argument 'right_table': 'TableBuilder' object cannot be converted to "
           "'ForkBranchBuilder'", b.join, table("a"), "Inner", KEYS, None)
    raises(TypeError, "argument 'other': 'PartitionBranchBuilder' object cannot be converted to "
           "'ForkBranchBuilder'", b.with_columns_from,
           table("a").partition().branch_remaining(), [], "Inner", KEYS)
    raises(RuntimeError, "Already mutably borrowed", b.join, b, "Inner", KEYS, None)
    assert b.join(other, "Inner", KEYS, None) is b
    assert other.list_current_columns() == other_before
    assert b.list_current_columns() == ["a", "a_right"]
    other.finish_branch()
    raises(RuntimeError, FORK_FINISHED, b.join, other, "Inner", KEYS, None)


def test_nested_fork_writes_back_into_the_branch():
    t = table("a")
    outer = t.fork()
    b = outer.add_branch()
    inner = b.fork()
    assert PLACEHOLDER.match(b.current_table_name())
    ib = inner.add_branch().with_column("x", lit_int(1))
    ib.finish_branch()
    assert inner.union() is b
    assert b.list_current_columns() == ["a", "x"]
    b.finish_branch()
    outer.union()
    assert [n["spec"]["type"] for n in nodes(t)].count("Fork") == 2


def test_union_into_a_finished_parent_branch_closes_the_context():
    for opened, inner_open in [(lambda b: b.fork(), lambda c: c.add_branch()),
                               (lambda b: b.partition(), lambda c: c.branch_remaining())]:
        outer = table("a").fork()
        b = outer.add_branch()
        inner = opened(b)
        inner_open(inner).finish_branch()
        b.finish_branch()
        raises(RuntimeError, FORK_FINISHED, inner.union)
        with pytest.raises(RuntimeError, match="^Cannot union"):
            inner.union()
    outer = table("a").partition()
    b = outer.branch_remaining()
    inner = b.fork()
    inner.add_branch().finish_branch()
    b.finish_branch()
    raises(RuntimeError, "Partition branch builder in an invalid state", inner.union)


def test_busy_targets_refuse_the_write_back_and_nothing_changes():
    t = table("a")
    ctx = t.fork()
    ctx.add_branch().with_column("x", lit_int(1)).finish_branch()
    raises(RuntimeError, "Already borrowed", t.sort, CallingKey(ctx.union))
    assert PLACEHOLDER.match(t.current_table_name())
    assert ctx.union() is t  # the context kept its branches and its link
    assert t.list_current_columns() == ["a", "x"]


def test_finish_branch_refuses_a_busy_context():
    ctx2 = table("a").fork()
    branch = ctx2.add_branch()

    class Mode:
        _vorla_join_mode_marker = True

        @property
        def value(self):
            branch.finish_branch()  # the context is held by join_branches
            return "Inner"

    raises(RuntimeError, "Already borrowed", ctx2.join_branches, 0, 1, Mode(), KEYS, None)
    assert branch.list_current_columns() == ["a"]  # the branch kept its table
    branch.finish_branch()
    assert ctx2.union() is not None


def test_partition_round_trip_and_conditions():
    t = table("a", "b")
    p = t.partition()
    assert type(p) is PartitionContext
    first = p.create_branch(col("a") > lit_int(1))
    assert type(first) is PartitionBranchBuilder
    assert re.fullmatch(r"partition_@[A-Za-z0-9]{7}partition_branch_0", first.current_table_name())
    assert first.finish_branch() is p
    second = p.create_branch(expression=col("b"))
    assert second.current_table_name().endswith("partition_branch_1")
    second.finish_branch()
    rest = p.branch_remaining()
    rest.finish_branch()
    again = p.branch_remaining()
    again.finish_branch()
    assert p.union() is t
    tables = [n for n in nodes(t) if "partition_branch_" in n["name"]]
    filters = [n["spec"]["table_operations"][-1]["Filter"] for n in tables]
    a_gt_1 = expr(col("a") > lit_int(1))["Condition"]
    b_true = {"Equals": [column("b"), {"Value": {"Bool": True}}, False]}
    assert filters[0] == a_gt_1 and filters[1] == b_true
    assert filters[2] == {"And": [{"Not": a_gt_1}, {"Not": b_true}]}
    assert filters[3] == {"And": [{"Not": a_gt_1}, {"Not": b_true}, {"Not": filters[2]}]}
    assert [n["spec"]["type"] for n in nodes(t)][-3:] == ["Table", "Fork", "Table"]


def test_partition_state_machine():
    t = table("a")
    p = t.partition()
    first = p.branch_remaining()
    raises(RuntimeError, PARTITION_PENDING, p.create_branch, col("a"))
    raises(RuntimeError, PARTITION_PENDING, p.branch_remaining)
    raises(TypeError, "argument 'expression': 'Condition' object cannot be converted to "
           "'Expression'", p.create_branch, col("a").eq_condition(lit_int(1)))
    raises(RuntimeError, "Cannot union partitions. Do you have pending branches?", p.union)
    first.finish_branch()
    raises(RuntimeError, PARTITION_FINISHED, first.limit, 1)
    raises(RuntimeError, "Branch has been finished already.", first.finish_branch)
    assert p.union() is t
    assert t.current_table_name().endswith("partition_branch_0")
    assert last_filter(t) == {"And": []}
    raises(RuntimeError, "Cannot union partitions. Do you have pending branches?", p.union)


def last_filter(builder):
    return nodes(builder)[-1]["spec"]["table_operations"][-1]["Filter"]


def test_registration_order():
    names = _vorla_rs.__all__
    at = names.index("TableBuilder")
    assert names[at - 1] == "ChainedWhenBuilder"
    assert names[at:at + 7] == [
        "TableBuilder", "SourceNode", "SqlValueNode", "ForkContext", "ForkBranchBuilder",
        "PartitionContext", "PartitionBranchBuilder"]
    at = names.index("sql_column")
    assert names[at - 1:at + 2] == ["len", "sql_column", "http_column"]
    # the whole table, apart from the names other parts of the module add
    assert [n for n in names if n not in ("VorlaConfig", "execute_nodes")] == [
        "__version__", "PyDataType", "Expression", "Condition", "WhenBuilder", "ThenBuilder",
        "ChainedWhenBuilder", "TableBuilder", "SourceNode", "SqlValueNode", "ForkContext",
        "ForkBranchBuilder", "PartitionContext", "PartitionBranchBuilder", "BreakdownBuilder",
        "UnpivotBuilder", "NodeMetadata", "DataType", "PyDataType", "JoinMode", "PyJoinMode",
        "col", "left_col", "right_col", "lit_str", "lit_int", "lit_float", "lit_bool", "lit_date",
        "lit_datetime", "lit_value", "when_condition", "row_index", "len", "sql_column",
        "http_column", "reset_rust_log_filter"]
    for cls in (ForkContext, ForkBranchBuilder, PartitionContext, PartitionBranchBuilder):
        raises(TypeError, "cannot create '_vorla_rs.%s' instances" % cls.__name__, cls)
    assert ForkContext.__doc__ == "Context for fork operations"
    assert ForkBranchBuilder.__doc__ == "Fork branch builder with full TableOps capabilities"
    assert ForkContext.add_branch.__doc__ in (None, "")
    assert ForkBranchBuilder.limit.__doc__ == TableBuilder.limit.__doc__


def test_dropped_unfinished_fork_frees_its_objects():
    t = table("a")
    if hasattr(sys, "getrefcount"):
        start = sys.getrefcount(t)
        ctx = t.fork()
        branch = ctx.add_branch()
        inner = branch.fork()
        assert sys.getrefcount(t) == start + 1
        del ctx, branch, inner
        gc.collect()
        assert sys.getrefcount(t) == start
    else:
        def opened():
            t2 = table("a")
            ctx = t2.fork()
            branch = ctx.add_branch()
            return weakref.ref(t2), weakref.ref(ctx), weakref.ref(branch), branch.fork()
        refs = opened()
        inner = refs[3]
        refs = refs[:3]
        del inner
        for _ in range(5):
            gc.collect()
        assert [r() for r in refs] == [None, None, None]


def through_branch(kind, call=None):
    """The parent's pipeline after one branch of a `kind` context ran `call`."""
    t = table("a", "b")
    if kind == "fork":
        ctx = t.fork()
        branch = ctx.add_branch()
    else:
        ctx = t.partition()
        branch = ctx.branch_remaining()
    if call is not None:
        call(branch)
    branch.finish_branch()
    ctx.union()
    return t


@pytest.mark.parametrize("kind", ["fork", "partition"])
@pytest.mark.parametrize("call,appended", test_table_builder.APPENDED)
def test_branches_offer_the_same_operations(kind, call, appended):
    def checked(branch):
        assert call(branch) is branch
    before = last_ops(through_branch(kind))
    assert last_ops(through_branch(kind, checked)) == before + [appended]


@pytest.mark.parametrize("kind,cls", [("fork", "ForkBranchBuilder"),
                                      ("partition", "PartitionBranchBuilder")])
@pytest.mark.parametrize("call,exc,message", test_table_builder.REFUSED)
def test_branches_refuse_the_same_arguments(kind, cls, call, exc, message):
    def refused(branch):
        with pytest.raises(exc) as info:
            call(branch)
        # arity texts name the branch class (the receiver-check rows call TableBuilder itself)
        assert str(info.value) in (message, message.replace("TableBuilder", cls))
    assert nodes(through_branch(kind, refused)) == nodes(through_branch(kind))


@pytest.mark.parametrize("kind,finished", [("fork", FORK_FINISHED),
                                           ("partition", PARTITION_FINISHED)])
def test_branch_hand_offs_to_one_shot_builders(kind, finished):
    t = table("a", "b")
    ctx = t.fork() if kind == "fork" else t.partition()
    branch = ctx.add_branch() if kind == "fork" else ctx.branch_remaining()
    columns = branch.list_current_columns()
    made = branch.breakdown("bd", ["a"], [("b", "sum")])
    assert type(made).__name__ == "BreakdownBuilder"
    assert PLACEHOLDER.match(branch.current_table_name())
    result = made.to_table_builder()
    assert type(result) is TableBuilder and result.current_table_name() == "bd"
    assert type(branch.unpivot_builder()).__name__ == "UnpivotBuilder"
    branch.finish_branch()
    # argument errors first, then the finished branch, then the aggregation names
    raises(TypeError, "argument 'grouping_keys': Can't convert 'str' to a list",
           branch.breakdown, "bd", "a", [])
    raises(RuntimeError, finished, branch.breakdown, "bd", ["a"], [("b", "Sum")])
    raises(RuntimeError, finished, branch.unpivot_builder)
    ctx.union()  # the branch's placeholder table went back
    assert t.list_current_columns() == [] and columns == ["a", "b"]
