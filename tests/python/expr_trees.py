"""Expected JSON trees of expressions, and the tree of an Expression object.

`tree(obj)` is the compact JSON of an Expression or Condition object, parsed;
the test-only module _vorla_expr_probe writes it.
"""
import json

import _vorla_expr_probe as probe
from helpers import raises  # noqa: F401  (re-exported for the expression tests)


def tree(obj):
    return json.loads(probe.to_json(obj))


def text(obj):
    return probe.to_json(obj)


def C(name):  # a column of the current table
    return {"Value": {"Node": name}}


def I(n):
    return {"Value": {"Int": n}}


def S(s):
    return {"Value": {"String": s}}


def B(b):
    return {"Value": {"Bool": b}}


def D(x):
    return {"Value": {"Dec": x}}


def COND(c):  # a condition standing as an expression
    return {"Condition": c}


def IS_TRUE(e):  # the condition view of a plain expression
    return {"Equals": [e, B(True), False]}


def AGG(a):
    return {"AggExpression": a}
