"""Helpers for the pipeline tests: node lists read back from build_json with
generated names canonicalised, and the JSON of expressions."""
import json
import re

import _vorla_expr_probe as probe
from _vorla_rs import TableBuilder, sql_column

GENERATED = re.compile(r"@([A-Za-z0-9]{7})")


def canonical(text):
    """Each distinct generated tail becomes @#1, @#2, ... in order of appearance."""
    seen = {}
    return GENERATED.sub(lambda m: "@#%d" % seen.setdefault(m.group(1), len(seen) + 1), text)


def nodes(builder):
    """The node list of a TableBuilder, names canonicalised."""
    return json.loads(canonical(builder.build_json()))


def last_ops(builder):
    """The operations of the current table (the last node)."""
    return nodes(builder)[-1]["spec"]["table_operations"]


def expr(e):
    """The JSON value of an Expression object."""
    return json.loads(probe.to_json(e))


def column(name):
    """The JSON of col(name)."""
    return {"Value": {"Node": name}}


def source(*names, data_view="v"):
    return [sql_column(n, "Int", data_view, "p_" + n) for n in names]


def table(*names):
    return TableBuilder(source(*names))


def snapshot(builder):
    """The exact text, to show a failed call changed nothing."""
    return builder.build_json()


class CallingKey:
    """A sort key whose column attribute first runs `call` (re-entrant Python code)."""

    def __init__(self, call):
        self.call = call

    @property
    def column(self):
        self.call()
        return "a"
