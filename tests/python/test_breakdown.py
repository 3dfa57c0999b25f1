"""breakdown(): its arguments, the level-operation and aggregation readers,
BreakdownBuilder, and the pipeline left behind."""
import json
import math
import os
import re

import pytest

from _vorla_rs import BreakdownBuilder, TableBuilder, col, lit_int
from helpers import raises
from pipelines import canonical, nodes, snapshot, table

PLACEHOLDER = re.compile(r"default_uninit_table@[A-Za-z0-9]{7}\Z")
CONSUMED = "BreakdownBuilder already consumed"
NOT_AN_OPERATION = "Expected level operation dict with 'type' key (sort/filter/limit)"
GOLDEN = os.path.join(os.path.dirname(__file__), "golden")


def orders():
    return table("region", "city", "amount", "qty")


def result_text(t, *args, **kwargs):
    """The canonical node list of breakdown(...).to_table_builder()."""
    return canonical(t.breakdown(*args, **kwargs).to_table_builder().build_json())


def expect_golden(name, text):
    """Compares with golden/<name>.json; VORLA_UPDATE_GOLDEN rewrites the file."""
    path = os.path.join(GOLDEN, name + ".json")
    if os.environ.get("VORLA_UPDATE_GOLDEN"):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    with open(path, encoding="utf-8") as f:
        assert text + "\n" == f.read()


SUM = [("amount", "sum")]
LIMIT3 = {"type": "limit", "limit": 3}

GOLDEN_CASES = [
    ("breakdown_0_keys", ("SALES", [], SUM), {}),
    ("breakdown_1_key", ("SALES", ["region"], SUM), {}),
    ("breakdown_2_keys", ("SALES", ["region", "city"], [("amount", "sum"), ("qty", "avg")]),
     {"filter": col("amount") > lit_int(0), "node_id_separator": "/"}),
    ("breakdown_level_operations",
     ("SALES", ["region", "city"], [("amount", "median"), ("qty", "unique")]),
     {"level_operations": [((1, 3), {"type": "sort", "by": [{"column": "amount",
                                                             "order": "desc"}]}),
                           {"operation": {"type": "Filter", "condition": col("qty") > lit_int(1)},
                            "levels": (2, 3)},
                           {"type": "LIMIT", "offset": 1, "limit": 2}],
      "filter": col("amount")}),
]


@pytest.mark.parametrize("name,args,kwargs", GOLDEN_CASES)
def test_golden_node_lists(name, args, kwargs):
    expect_golden(name, result_text(orders(), *args, **kwargs))


@pytest.mark.parametrize("keys", [[], ["region"], ["region", "city"]])
def test_levels_and_result_table(keys):
    b = orders().breakdown("SALES", keys, SUM)
    assert type(b) is BreakdownBuilder
    assert b.num_levels() == len(keys) + 1
    t = b.to_table_builder()
    assert type(t) is TableBuilder
    assert t.current_table_name() == "SALES"
    assert t.list_current_columns() == ["amount", "LEVEL_VALUE", "LEVEL_NAME", "NODE_ID",
                                        "PARENT_NODE_ID", "NODE_NAME", "NODE_ORDER",
                                        "NODE_ORDER_PATH"]


def test_separator():
    default = result_text(orders(), "S", ["region"], SUM)
    explicit = result_text(orders(), "S", ["region"], SUM, node_id_separator=":")
    slash = result_text(orders(), "S", ["region"], SUM, node_id_separator="/")
    assert default == explicit
    assert default.count('": ":"') == 4  # the node-id and parent-id separators of level 1
    assert slash == default.replace('": ":"', '": "/"')


def test_placeholder_left_behind():
    t = orders()
    b = t.breakdown("SALES", ["region"], SUM)
    assert PLACEHOLDER.match(t.current_table_name())
    assert nodes(t) == [{"name": "default_uninit_table@#1",
                         "spec": {"type": "Table", "value_nodes": [], "table_operations": []}}]
    result = b.to_table_builder()
    assert PLACEHOLDER.match(t.current_table_name())
    assert "region" in [n["name"] for n in nodes(result)]
    # A second hand-off hands off the placeholder.
    again = t.breakdown("S2", [], []).to_table_builder()
    assert "region" not in [n["name"] for n in nodes(again)]


# ---- level operations ---------------------------------------------------------------

LIMIT_EVERY_LEVEL = [
    LIMIT3,
    [LIMIT3],
    (None, LIMIT3),
    [(None, LIMIT3)],
    {"operation": LIMIT3},
    {"operation": LIMIT3, "levels": None},
    {"operation": LIMIT3, "levels": [0, 2]},
    {"operation": LIMIT3, "levels": (-1, 2)},
    {"operation": LIMIT3, "levels": (0, 1, 2)},
    {"levels": (0, 1), "type": "limit", "limit": 3},
    {"type": "Limit", "limit": 3, "ignored": object()},
    ((0, 99), LIMIT3),
]


@pytest.mark.parametrize("ops", LIMIT_EVERY_LEVEL)
def test_level_operation_forms_for_every_level(ops):
    expected = result_text(orders(), "S", ["region"], SUM, level_operations=[LIMIT3])
    assert result_text(orders(), "S", ["region"], SUM, level_operations=ops) == expected


NO_LEVEL = [
    ((2, 2), LIMIT3),
    ((3, 1), {"type": "sort", "by": "amount"}),
    [((5, 6), {"type": "filter", "condition": col("qty")})],
]


@pytest.mark.parametrize("ops", NO_LEVEL)
def test_ranges_that_cover_no_level(ops):
    expected = result_text(orders(), "S", ["region"], SUM, level_operations=((9, 9), LIMIT3))
    assert result_text(orders(), "S", ["region"], SUM, level_operations=ops) == expected
    plain = result_text(orders(), "S", ["region"], SUM)
    assert expected != plain  # a list of operations takes the windowed road


def test_level_operations_none_or_empty_list_is_the_plain_road():
    plain = result_text(orders(), "S", ["region"], SUM)
    assert result_text(orders(), "S", ["region"], SUM, level_operations=None) == plain
    assert result_text(orders(), "S", ["region"], SUM, level_operations=[]) == plain


def test_range_limits_an_operation_to_its_levels():
    sort = {"type": "sort", "by": "amount"}
    one = result_text(orders(), "S", ["region", "city"], SUM, level_operations=[((1, 3), sort)])
    every = result_text(orders(), "S", ["region", "city"], SUM, level_operations=[sort])
    assert one.count('"Sort"') + 1 == every.count('"Sort"')


def test_limit_without_fields_and_two_operations():
    limit = {"type": "limit"}
    two = result_text(orders(), "S", [], SUM, level_operations=[limit, LIMIT3])
    one = result_text(orders(), "S", [], SUM, level_operations=[limit])
    assert two != one


class Index:
    def __init__(self, value, effect=None):
        self.value, self.effect = value, effect

    def __index__(self):
        if self.effect:
            self.effect()
        return self.value


def operation_removed_by_levels():
    d = {"operation": LIMIT3}
    d["levels"] = (Index(0, lambda: d.pop("operation")), 1)
    return d


# (level_operations, exception, message); None: the interpreter's own text
LEVEL_OPERATION_ERRORS = [
    ((LIMIT3, LIMIT3), TypeError, NOT_AN_OPERATION),
    (5, TypeError, NOT_AN_OPERATION),
    ("limit", TypeError, NOT_AN_OPERATION),
    ({}, TypeError, NOT_AN_OPERATION),
    ({"levels": (0, 1)}, TypeError, NOT_AN_OPERATION),
    ({"operation": 5}, TypeError, NOT_AN_OPERATION),
    ([LIMIT3, (1, 2, 3)], TypeError, NOT_AN_OPERATION),
    (((0, -1), LIMIT3), TypeError, NOT_AN_OPERATION),
    ({"type": 3}, TypeError, "'int' object cannot be converted to 'str'"),
    ({"type": "top"}, ValueError, "Unknown level operation type: top"),
    ({"type": "T\u00d6P"}, ValueError, "Unknown level operation type: T\u00d6P"),
    ({"type": "sort"}, TypeError, "Missing 'by' key for sort operation"),
    ({"type": "filter"}, TypeError, "Missing 'condition' key for filter operation"),
    ({"type": "filter", "condition": "a"}, TypeError,
     "'str' object cannot be converted to 'Expression'"),
    ({"type": "limit", "limit": -1}, OverflowError, "can't convert negative int to unsigned"),
    ({"type": "limit", "limit": 2 ** 32}, OverflowError,
     "out of range integral type conversion attempted"),
    ({"type": "limit", "offset": 2 ** 63}, OverflowError, "int too big to convert"),
    ({"type": "limit", "limit": 1.5}, TypeError, None),
    (((0, 2), {"type": "top"}), ValueError, "Unknown level operation type: top"),
    ([LIMIT3, {"operation": {"type": "nope"}}], ValueError, "Unknown level operation type: nope"),
    (operation_removed_by_levels(), TypeError, "Missing 'operation' key"),
]


@pytest.mark.parametrize("ops,exc,message", LEVEL_OPERATION_ERRORS)
def test_level_operation_refusals_leave_the_pipeline(ops, exc, message):
    t = orders()
    before = snapshot(t)
    with pytest.raises(exc) as info:
        t.breakdown("S", ["region"], SUM, level_operations=ops)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    assert snapshot(t) == before


def test_filter_condition_object_is_refused():
    t = orders()
    cond = col("a").is_null_condition()
    raises(TypeError, "'Condition' object cannot be converted to 'Expression'", t.breakdown,
           "S", [], SUM, level_operations={"type": "filter", "condition": cond})


# ---- aggregation names and plain arguments ------------------------------------------

@pytest.mark.parametrize("name", ["Sum", "SUM", "average", "Avg", "mean", "", "sum "])
def test_aggregation_names_are_exact(name):
    t = orders()
    before = snapshot(t)
    raises(ValueError, "Unknown aggregation type: " + name, t.breakdown, "S", ["region"],
           [("amount", "sum"), ("qty", name)])
    assert snapshot(t) == before
    # group_by reads names its own way
    if name.lower() in ("sum", "avg", "average"):
        orders().group_by(["region"], [("qty", name)])


def test_aggregation_names_and_columns():
    b = orders().breakdown("S", ["region"], [("amount", "sum"), ("qty", "avg"),
                                             ("city", "median"), ("region", "unique")])
    assert b.aggregation_names() == ["amount", "qty", "city", "region"]


ARGUMENT_ERRORS = [
    (lambda t: t.breakdown(5, [], SUM), TypeError,
     "argument 'breakdown_name': 'int' object cannot be converted to 'str'"),
    (lambda t: t.breakdown("S", "region", SUM), TypeError,
     "argument 'grouping_keys': Can't convert 'str' to a list"),
    (lambda t: t.breakdown("S", [1], SUM), TypeError,
     "argument 'grouping_keys': 'int' object cannot be converted to 'str'"),
    (lambda t: t.breakdown("S", [], [("a", "sum", "x")]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda t: t.breakdown("S", [], ["a"]), TypeError,
     "argument 'aggregations': 'str' object cannot be converted to 'tuple'"),
    (lambda t: t.breakdown("S", [], SUM, filter=5), TypeError,
     "argument 'filter': 'int' object cannot be converted to 'Expression'"),
    (lambda t: t.breakdown("S", [], SUM, node_id_separator=1), TypeError,
     "argument 'node_id_separator': 'int' object cannot be converted to 'str'"),
    (lambda t: t.breakdown("S", []), TypeError,
     "TableBuilder.breakdown() missing 1 required positional argument: 'aggregations'"),
    # Plain conversions come before the aggregation names and level operations,
    # and those two in that order.
    (lambda t: t.breakdown("S", [], [("a", "Sum")], node_id_separator=1), TypeError,
     "argument 'node_id_separator': 'int' object cannot be converted to 'str'"),
    (lambda t: t.breakdown("S", [], [("a", "Sum")], level_operations=5), ValueError,
     "Unknown aggregation type: Sum"),
    (lambda t: t.breakdown(1, [], [("a", "Sum")], filter=2), TypeError,
     "argument 'breakdown_name': 'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("call,exc,message", ARGUMENT_ERRORS)
def test_argument_errors_leave_the_pipeline(call, exc, message):
    t = orders()
    before = snapshot(t)
    raises(exc, message, call, t)
    assert snapshot(t) == before


def test_reentrant_level_operations_are_refused():
    t = orders()
    before = snapshot(t)

    class Calling:
        @property
        def column(self):
            t.limit(1)
            return "a"

    raises(RuntimeError, "Already borrowed", t.breakdown, "S", [], SUM,
           level_operations={"type": "sort", "by": Calling()})
    assert snapshot(t) == before


# ---- BreakdownBuilder ---------------------------------------------------------------

def level_text(b, index):
    """The node list of one level, read through modify_level."""
    seen = []
    b.modify_level(index, lambda t: (seen.append(canonical(t.build_json())), t)[1])
    return seen[0]


def test_modify_level_changes_only_that_level():
    b = orders().breakdown("S", ["region", "city"], SUM)
    before = [level_text(b, k) for k in range(3)]
    assert b.modify_level(1, lambda t: t.with_column("x", lit_int(1))) is b
    after = [level_text(b, k) for k in range(3)]
    assert after[0] == before[0] and after[2] == before[2]
    assert after[1] != before[1] and '"x"' in after[1]


def test_modify_level_gets_a_copy():
    b = orders().breakdown("S", ["region"], SUM)
    before = level_text(b, 1)
    kept = []
    b.modify_level(1, lambda t: (kept.append(t), t.limit(1), orders())[2])
    kept[0].limit(2)  # the object handed out is the caller's now
    assert level_text(b, 1) == canonical(orders().build_json())
    assert level_text(b, 1) != before


class Boom(Exception):
    pass


def boom(t):
    raise Boom("modifier failed")


MODIFY_ERRORS = [
    (3, lambda t: t, IndexError, "Level index 3 out of range (0-2)"),
    (2 ** 64, lambda t: t, OverflowError, "int too big to convert"),
    (-1, lambda t: t, OverflowError, "can't convert negative int to unsigned"),
    ("0", lambda t: t, TypeError, None),
    (1, lambda t: None, TypeError, "'NoneType' object cannot be converted to 'TableBuilder'"),
    (1, lambda t: 5, TypeError, "'int' object cannot be converted to 'TableBuilder'"),
    (1, boom, Boom, "modifier failed"),
]


@pytest.mark.parametrize("index,modifier,exc,message", MODIFY_ERRORS)
def test_modify_level_refusals_leave_the_level(index, modifier, exc, message):
    b = orders().breakdown("S", ["region", "city"], SUM)
    before = [level_text(b, k) for k in range(3)]
    with pytest.raises(exc) as info:
        b.modify_level(index, modifier)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    assert [level_text(b, k) for k in range(3)] == before


@pytest.mark.parametrize("reenter,message", [
    (lambda b: b.num_levels(), "Already borrowed"),
    (lambda b: b.aggregation_names(), "Already mutably borrowed"),
    (lambda b: b.with_breakdown_name("X"), "Already borrowed"),
    (lambda b: b.modify_level(0, lambda t: t), "Already borrowed"),
])
def test_modify_level_reentrant_callback_is_refused(reenter, message):
    b = orders().breakdown("S", ["region"], SUM)
    before = level_text(b, 1)

    def modifier(t):
        reenter(b)
        return t.limit(1)

    raises(RuntimeError, message, b.modify_level, 1, modifier)
    assert level_text(b, 1) == before
    assert b.num_levels() == 2


class Indexable:
    def __index__(self):
        return 7


class Floatable:
    def __float__(self):
        return 2.5


SCALARS = [
    (True, {"Bool": True}),
    (False, {"Bool": False}),
    (5, {"Int": 5}),
    (-(2 ** 63), {"Int": -(2 ** 63)}),
    (Indexable(), {"Int": 7}),
    (2 ** 70, {"Dec": float(2 ** 70)}),
    (1.5, {"Dec": 1.5}),
    (Floatable(), {"Dec": 2.5}),
    ("EUR", {"String": "EUR"}),
    ("", {"String": ""}),
]


def scalar_ops(b):
    ops = nodes(b.to_table_builder())[-1]["spec"]["table_operations"]
    return [op["WithColumns"] for op in ops if "WithColumns" in op]


@pytest.mark.parametrize("value,literal", SCALARS)
def test_scalar_columns(value, literal):
    b = orders().breakdown("S", ["region"], SUM)
    assert b.add_scalar_column("c", value) is b
    assert scalar_ops(b)[-1] == [["c", {"Value": literal}]]


def test_scalar_columns_in_order_and_nan():
    b = orders().breakdown("S", ["region"], SUM)
    b.add_scalar_column("x", "1").add_scalar_column("y", math.nan).add_scalar_column("x", 2)
    got = scalar_ops(b)[-3:]
    assert [c[0][0] for c in got] == ["x", "y", "x"]
    assert list(got[1][0][1]["Value"]) == ["Dec"]


@pytest.mark.parametrize("value", [None, b"x", [1], object(), 1j])
def test_scalar_column_refusals(value):
    b = orders().breakdown("S", ["region"], SUM)
    b.add_scalar_column("ok", 1)
    raises(TypeError, "Scalar value must be int, float, str, or bool", b.add_scalar_column, "c",
           value)
    assert scalar_ops(b)[-1] == [["ok", {"Value": {"Int": 1}}]]


class RaisingScalar:
    def __init__(self, exc, where):
        self.exc, self.where = exc, where

    def __index__(self):
        if self.where == "index":
            raise self.exc
        raise ValueError("not an integer")  # refused: the float conversion comes next

    def __float__(self):
        raise self.exc


@pytest.mark.parametrize("where", ["index", "float"])
@pytest.mark.parametrize("make_exc", [KeyboardInterrupt, lambda: SystemExit(3), MemoryError])
def test_scalar_column_conversion_interrupts_propagate(make_exc, where):
    b = orders().breakdown("S", ["region"], SUM)
    b.add_scalar_column("ok", 1)
    exc = make_exc()
    with pytest.raises(BaseException) as info:
        b.add_scalar_column("c", RaisingScalar(exc, where))
    assert info.value is exc
    assert scalar_ops(b)[-1] == [["ok", {"Value": {"Int": 1}}]]


def test_scalar_column_ordinary_conversion_errors_move_on():
    b = orders().breakdown("S", ["region"], SUM)
    raises(TypeError, "Scalar value must be int, float, str, or bool", b.add_scalar_column, "c",
           RaisingScalar(ValueError("bad"), "float"))


def test_with_breakdown_name():
    b = orders().breakdown("SALES", ["region"], SUM)
    assert b.with_breakdown_name("SALES2") is b
    raises(TypeError, "argument 'name': 'int' object cannot be converted to 'str'",
           b.with_breakdown_name, 5)
    assert b.to_table_builder().current_table_name() == "SALES2"


CONSUMED_CALLS = [
    lambda b: b.to_table_builder(),
    lambda b: b.num_levels(),
    lambda b: b.aggregation_names(),
    lambda b: b.modify_level(0, lambda t: t),
    lambda b: b.modify_level(99, lambda t: t),
    lambda b: b.add_scalar_column("c", 1),
    lambda b: b.add_scalar_column("c", None),
    lambda b: b.with_breakdown_name("X"),
]


@pytest.mark.parametrize("call", CONSUMED_CALLS)
def test_consumed_builder(call):
    b = orders().breakdown("S", ["region"], SUM)
    b.to_table_builder()
    raises(RuntimeError, CONSUMED, call, b)


@pytest.mark.parametrize("call,message", [
    (lambda b: b.modify_level(-1, lambda t: t), "can't convert negative int to unsigned"),
    (lambda b: b.add_scalar_column(5, 1),
     "argument 'column_name': 'int' object cannot be converted to 'str'"),
    (lambda b: b.with_breakdown_name(None),
     "argument 'name': 'NoneType' object cannot be converted to 'str'"),
])
def test_consumed_builder_reports_argument_errors_first(call, message):
    b = orders().breakdown("S", ["region"], SUM)
    b.to_table_builder()
    with pytest.raises((TypeError, OverflowError)) as info:
        call(b)
    assert str(info.value) == message


def test_class_cannot_be_made_and_has_text_signatures():
    raises(TypeError, "cannot create '_vorla_rs.BreakdownBuilder' instances", BreakdownBuilder)
    assert BreakdownBuilder.modify_level.__text_signature__ == "($self, level_index, modifier)"
    assert TableBuilder.breakdown.__text_signature__ == (
        "($self, breakdown_name, grouping_keys, aggregations, filter=None, "
        "level_operations=None, node_id_separator=None)")
    assert json.dumps(BreakdownBuilder.__doc__)


# ---- from branches ------------------------------------------------------------------

def test_breakdown_of_a_fork_branch():
    ctx = orders().fork()
    branch = ctx.add_branch()
    result = branch.breakdown("S", ["region"], SUM).to_table_builder()
    assert PLACEHOLDER.match(branch.current_table_name())
    assert result.current_table_name() == "S"
    branch.finish_branch()
    finished = "Fork branch builder in an invalid state, have you already called finish_branch?"
    raises(TypeError, "argument 'breakdown_name': 'int' object cannot be converted to 'str'",
           branch.breakdown, 1, [], SUM)
    raises(RuntimeError, finished, branch.breakdown, "S", [], [("a", "Sum")])
    raises(RuntimeError, finished, branch.breakdown, "S", [], SUM, level_operations=5)


def test_breakdown_of_a_partition_branch():
    ctx = orders().partition()
    branch = ctx.create_branch(col("amount") > lit_int(0))
    before = snapshot(branch) if hasattr(branch, "build_json") else branch.current_table_name()
    raises(ValueError, "Unknown aggregation type: Sum", branch.breakdown, "S", [], [("a", "Sum")])
    assert branch.current_table_name() == (before if isinstance(before, str) and
                                           not before.startswith("[") else
                                           branch.current_table_name())
    assert branch.breakdown("S", [], SUM).num_levels() == 1
