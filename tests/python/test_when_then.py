"""The when/then rule builders."""
import inspect

import pytest

import _vorla_rs as v
from expr_trees import B, C, D, I, IS_TRUE, S, raises, text, tree
from helpers import NumpyBool

col, lit_int, when = v.col, v.lit_int, v.when_condition
A, BB = C("a"), C("b")
GT = {"Greater": [A, BB]}


def rule(condition, on_match):
    return {"condition": condition, "on_match": on_match, "priority": None}


def rule_set(rules, default):
    return {"RuleSet": {"rules": rules, "default": default}}


CONDITIONS = [
    (lambda: col("active"), IS_TRUE(C("active"))),
    (lambda: col("a") > col("b"), GT),
    (lambda: col("a").eq_condition(col("b")), {"Equals": [A, BB, False]}),
    (lambda: col("a").is_null_condition(), {"IsEmpty": A}),
    (lambda: col("a").contains("x"), {"Contains": [A, "x", False]}),
    (lambda: ~col("a"), {"Not": IS_TRUE(A)}),
]


@pytest.mark.parametrize("make,condition", CONDITIONS)
def test_condition_arguments(make, condition):
    assert tree(when(make()).then(1).otherwise(0)) == rule_set([rule(condition, I(1))], I(0))
    chained = when(col("z")).then(1).when(make()).then(2).otherwise(0)
    assert tree(chained)["RuleSet"]["rules"][1]["condition"] == condition


class IntSubclass(int):
    pass


VALUES = [
    (lambda: col("x"), C("x")),
    (lambda: "Active", S("Active")),
    (lambda: "", S("")),
    (lambda: True, B(True)),
    (lambda: False, B(False)),
    (lambda: NumpyBool(True), B(True)),
    (lambda: 1, I(1)),
    # Small ints share one node per value: both ends of that range and past them.
    (lambda: -6, I(-6)),
    (lambda: -5, I(-5)),
    (lambda: 256, I(256)),
    (lambda: 257, I(257)),
    (lambda: IntSubclass(3), I(3)),
    (lambda: -2**63, I(-2**63)),
    (lambda: 1.5, D(1.5)),
    (lambda: 2**70, D(float(2**70))),
    (lambda: col("x") > lit_int(1), {"Condition": {"Greater": [C("x"), I(1)]}}),
]


@pytest.mark.parametrize("make,value", VALUES)
def test_value_arguments(make, value):
    first = when(col("a")).then(make())
    assert tree(first.otherwise(make())) == rule_set([rule(IS_TRUE(A), value)], value)
    chained = first.when(col("b")).then(make()).otherwise(0)
    assert tree(chained)["RuleSet"]["rules"][1]["on_match"] == value


def test_chain_keeps_rule_order():
    e = when(col("a") > col("b")).then(col("a")).when(col("b").eq_condition(lit_int(0))).then(
        "zero").when(col("c")).then(3).otherwise(col("b"))
    assert tree(e) == rule_set([
        rule(GT, A),
        rule({"Equals": [BB, I(0), False]}, S("zero")),
        rule(IS_TRUE(C("c")), I(3)),
    ], BB)


def test_written_form_of_a_rule_set():
    e = when(col("a") > col("b")).then(col("a")).otherwise(col("b"))
    assert text(e) == (
        '{"RuleSet":{"rules":[{"condition":{"Greater":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}]},'
        '"on_match":{"Value":{"Node":"a"}},"priority":null}],"default":{"Value":{"Node":"b"}}}}')


def test_builders_are_immutable_and_reusable():
    w = when(col("a"))
    t1, t2 = w.then(1), w.then(2)
    assert type(w) is v.WhenBuilder and type(t1) is v.ThenBuilder and t1 is not t2
    assert tree(t1.otherwise(0))["RuleSet"]["rules"] == [rule(IS_TRUE(A), I(1))]
    assert tree(t2.otherwise(0))["RuleSet"]["rules"] == [rule(IS_TRUE(A), I(2))]
    c = t1.when(col("b"))
    assert type(c) is v.ChainedWhenBuilder
    longer = c.then(5).otherwise(0)
    other = c.then(6).otherwise(0)
    assert tree(t1.otherwise(0))["RuleSet"]["rules"] == [rule(IS_TRUE(A), I(1))]
    assert len(tree(longer)["RuleSet"]["rules"]) == 2
    assert tree(other)["RuleSet"]["rules"][1]["on_match"] == I(6)
    assert text(t1.otherwise(0)) == text(t1.otherwise(0))


def test_arguments_are_copied():
    cond = col("a").gt_condition(col("b"))
    value = col("x").sum()
    e = when(cond).then(value).otherwise(value)
    assert tree(e) == rule_set([rule(GT, {"AggExpression": {"Sum": C("x")}})],
                               {"AggExpression": {"Sum": C("x")}})
    assert tree(cond) == GT and tree(value) == {"AggExpression": {"Sum": C("x")}}


ERRORS = [
    (lambda: when(True), "when() requires a Condition or boolean Expression"),
    (lambda: when(None), "when() requires a Condition or boolean Expression"),
    (lambda: when("a"), "when() requires a Condition or boolean Expression"),
    (lambda: when(col("a")).then(1).when(1), "when() requires a Condition or boolean Expression"),
    (lambda: when(col("a")).then(None), "then() value must be Expression, str, int, float, or bool"),
    (lambda: when(col("a")).then(b"x"), "then() value must be Expression, str, int, float, or bool"),
    (lambda: when(col("a")).then(col("b").eq_condition(col("c"))),
     "then() value must be Expression, str, int, float, or bool"),
    (lambda: when(col("a")).then(1).when(col("b")).then([]),
     "then() value must be Expression, str, int, float, or bool"),
    (lambda: when(col("a")).then(1).otherwise(None),
     "otherwise() value must be Expression, str, int, float, or bool"),
    (lambda: when(col("a")).then(1).otherwise(object()),
     "otherwise() value must be Expression, str, int, float, or bool"),
]


@pytest.mark.parametrize("call,message", ERRORS)
def test_errors(call, message):
    raises(TypeError, message, call)


def test_arity_and_constructors():
    raises(TypeError, "when_condition() missing 1 required positional argument: 'condition'", when)
    raises(TypeError, "WhenBuilder.then() missing 1 required positional argument: 'value'",
           when(col("a")).then)
    raises(TypeError, "ThenBuilder.otherwise() got an unexpected keyword argument 'default'",
           when(col("a")).then(1).otherwise, default=0)
    for cls in (v.WhenBuilder, v.ThenBuilder, v.ChainedWhenBuilder):
        raises(TypeError, f"cannot create '_vorla_rs.{cls.__name__}' instances", cls)
    raises(TypeError, "'int' object cannot be converted to 'ThenBuilder'", v.ThenBuilder.otherwise,
           5, 0)


def test_signatures_and_docstrings():
    assert str(inspect.signature(when)) == "(condition)"
    assert str(inspect.signature(v.WhenBuilder.then)) == "(self, /, value)"
    assert str(inspect.signature(v.ThenBuilder.when)) == "(self, /, condition)"
    assert str(inspect.signature(v.ThenBuilder.otherwise)) == "(self, /, value)"
    assert v.ThenBuilder.when.__doc__ == "Adds another conditional clause to the chain"
    assert v.ChainedWhenBuilder.then.__doc__ == (
        "Specifies the value to return when the current condition is true\n"
        "Accepts Expression, str, int, float, or bool")
    assert "when" in when.__doc__ and "otherwise" in when.__doc__


def test_long_chains_share_their_rules_and_release_without_recursion():
    n = 100_000
    chain = when(col("a")).then(0)
    branch = None
    for i in range(1, n):
        chain = chain.when(col("a")).then(i)
        if i == 5:
            branch = chain
    rules = tree(chain.otherwise(-1))["RuleSet"]["rules"]
    assert len(rules) == n
    assert [r["on_match"] for r in rules[:2] + rules[-1:]] == [I(0), I(1), I(n - 1)]
    # An earlier builder keeps its own shorter chain.
    assert len(tree(branch.otherwise(-1))["RuleSet"]["rules"]) == 6
    del chain, rules  # the long chain goes away link by link
    assert len(tree(branch.when(col("b")).then(7).otherwise(0))["RuleSet"]["rules"]) == 7
