"""Operators and rich comparisons of Expression."""
import gc
import operator
import sys

import pytest

import _vorla_rs as v
from expr_trees import COND, C, I, IS_TRUE, raises, text, tree

col, lit_int = v.col, v.lit_int
a, b, c, d = col("a"), col("b"), col("c"), col("d")
A, B_, CC, D_ = C("a"), C("b"), C("c"), C("d")

TREES = [
    (lambda: a + b, {"BinaryExpression": {"operator": "Add", "left": A, "right": B_}}),
    (lambda: a - b, {"BinaryExpression": {"operator": "Subtract", "left": A, "right": B_}}),
    (lambda: a * b, {"BinaryExpression": {"operator": "Multiply", "left": A, "right": B_}}),
    (lambda: a / b, {"BinaryExpression": {"operator": "Divide", "left": A, "right": B_}}),
    (lambda: a + lit_int(1), {"BinaryExpression": {"operator": "Add", "left": A, "right": I(1)}}),
    (lambda: a == b, COND({"Equals": [A, B_, False]})),
    (lambda: a != b, COND({"Not": {"Equals": [A, B_, False]}})),
    (lambda: a < b, COND({"Less": [A, B_]})),
    (lambda: a <= b, COND({"LessOrEqual": [A, B_]})),
    (lambda: a > b, COND({"Greater": [A, B_]})),
    (lambda: a >= b, COND({"GreaterOrEqual": [A, B_]})),
    (lambda: lit_int(1) < a, COND({"Less": [I(1), A]})),
    (lambda: a & b, COND({"And": [IS_TRUE(A), IS_TRUE(B_)]})),
    (lambda: a | b, COND({"Or": [IS_TRUE(A), IS_TRUE(B_)]})),
    (lambda: (a > b) & (c < d), COND({"And": [{"Greater": [A, B_]}, {"Less": [CC, D_]}]})),
    (lambda: ((a > b) & (b > c)) | d,
     COND({"Or": [{"And": [{"Greater": [A, B_]}, {"Greater": [B_, CC]}]}, IS_TRUE(D_)]})),
    (lambda: (a & b) & c, COND({"And": [{"And": [IS_TRUE(A), IS_TRUE(B_)]}, IS_TRUE(CC)]})),
    (lambda: a.is_null() | b.contains("x"),
     COND({"Or": [{"IsEmpty": A}, {"Contains": [B_, "x", False]}]})),
    (lambda: ~(a > b), COND({"Not": {"Greater": [A, B_]}})),
    (lambda: ~a, COND({"Not": IS_TRUE(A)})),
    (lambda: ~~a, COND({"Not": {"Not": IS_TRUE(A)}})),
    (lambda: (a * b) > v.lit_float(100.0),
     COND({"Greater": [{"BinaryExpression": {"operator": "Multiply", "left": A, "right": B_}},
                       {"Value": {"Dec": 100.0}}]})),
    # a < b < c is (a < b) and (b < c); an Expression is always true, so only b < c is left.
    (lambda: a < b < c, COND({"Less": [B_, CC]})),
]


@pytest.mark.parametrize("build,expected", TREES)
def test_trees(build, expected):
    assert tree(build()) == expected


class Other:
    """Records the reflected operators Python offers it."""

    def __init__(self):
        self.seen = []

    def __radd__(self, left):
        self.seen.append("radd")
        return "other"

    def __rand__(self, left):
        self.seen.append("rand")
        return "other"

    def __gt__(self, left):  # reflected form of left < self
        self.seen.append("gt")
        return "other"


def test_non_expression_operands_get_not_implemented():
    # The slot answers NotImplemented, so Python asks the other operand.
    o = Other()
    assert a + o == "other" and (a & o) == "other" and (a < o) == "other"
    assert o.seen == ["radd", "rand", "gt"]
    assert a.__add__(1) is NotImplemented
    assert v.Expression.__add__(a, "x") is NotImplemented
    assert a.__radd__(1) is NotImplemented  # 1 + a: the int is never read as an Expression
    assert a.__and__(True) is NotImplemented
    assert a.__lt__(1) is NotImplemented and a.__eq__(None) is NotImplemented
    cond = a.eq_condition(b)
    assert a.__or__(cond) is NotImplemented


OPERATORS = [operator.add, operator.sub, operator.mul, operator.truediv, operator.and_,
             operator.or_, operator.lt, operator.le, operator.gt, operator.ge]


@pytest.mark.parametrize("op", OPERATORS)
@pytest.mark.parametrize("other", [1, 1.5, "a", True, None])
def test_plain_values_are_refused_on_either_side(op, other):
    with pytest.raises(TypeError):
        op(a, other)
    with pytest.raises(TypeError):
        op(other, a)


@pytest.mark.parametrize("op", [operator.floordiv, operator.mod, operator.pow, operator.matmul])
def test_operators_without_an_entry(op):
    with pytest.raises(TypeError):
        op(a, b)
    for unary in (operator.neg, operator.pos, abs):
        with pytest.raises(TypeError):
            unary(a)


def test_equality_with_a_plain_value_falls_back_to_identity():
    assert (a == 1) is False and (a != 1) is True
    assert (1 == a) is False and (None != a) is True


def test_messages_name_the_operand_types():
    # The interpreter writes these texts: CPython names a native type by its
    # full name, PyPy by its short name.
    name = "_vorla_rs.Expression" if sys.implementation.name == "cpython" else "Expression"
    raises(TypeError, f"unsupported operand type(s) for +: '{name}' and 'int'", lambda: a + 1)
    raises(TypeError, f"unsupported operand type(s) for &: 'bool' and '{name}'", lambda: True & a)


def test_operands_are_unchanged():
    left, right = col("x").sum(), col("y")
    before = text(left), text(right)
    for op in OPERATORS + [operator.eq, operator.ne]:
        op(left, right)
    ~left
    assert (text(left), text(right)) == before


def test_slots_check_their_receiver():
    # CPython's slot wrappers refuse a foreign receiver themselves; PyPy's
    # hand it to the slot, which raises (invert) or answers NotImplemented.
    with pytest.raises(TypeError):
        v.Expression.__invert__(5)
    for call in (lambda: v.Expression.__add__(5, a), lambda: v.Expression.__lt__("s", a)):
        try:
            assert call() is NotImplemented
        except TypeError:
            assert sys.implementation.name == "cpython"


def test_a_100000_deep_chain():
    e = lit_int(0)
    for _ in range(100_000):
        e = e + lit_int(1)
    json_text = text(e)
    assert json_text.count('"BinaryExpression"') == 100_000
    assert json_text.startswith('{"BinaryExpression":{"operator":"Add","left":{"Binary')
    del e  # released without recursion


def test_shared_nodes_outlive_the_owners_released_around_them():
    # Releasing a long chain stops at the first node someone else still holds,
    # and a node both operands of a sum share is released once.
    e = lit_int(0)
    for i in range(100_000):
        e = e + lit_int(1)
        if i == 49_999:
            middle = e
    shared = col("s").abs()
    both = shared + shared
    halves = [both + lit_int(1), both * lit_int(2)]
    del e, shared, both
    gc.collect()  # PyPy frees objects only when it collects
    assert text(middle).count('"BinaryExpression"') == 50_000
    del halves[0]
    gc.collect()
    abs_s = {"MathFn": {"Abs": C("s")}}
    sum_tree = {"BinaryExpression": {"operator": "Add", "left": abs_s, "right": abs_s}}
    assert tree(halves[0]) == {
        "BinaryExpression": {"operator": "Multiply", "left": sum_tree, "right": I(2)}}


def test_a_deep_chain_of_methods_and_conditions():
    e = col("x")
    for i in range(30_000):
        e = (e.abs() > lit_int(i)) | lit_int(i).is_null()
    assert text(e).count('"Or"') == 30_000


def test_a_tree_too_large_to_write_is_refused_when_made():
    # Operands are shared, so e + e is cheap; the tree it stands for doubles each time.
    e = col("a")
    with pytest.raises(MemoryError) as info:
        for _ in range(64):
            e = e + e
    assert str(info.value) == "expression too large: more than 16777216 nodes"
    assert type(e.sum()) is v.Expression  # the last tree made is still whole
