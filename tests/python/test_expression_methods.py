"""Methods of Expression: aggregations and value methods, the option readers
(round, coalesce, sort, rank, over), string methods and condition methods;
the Condition class."""
import inspect
import sys

import pytest

import _vorla_rs as v
from expr_trees import AGG, COND, C, I, S, raises, text, tree

col, lit_int, lit_str = v.col, v.lit_int, v.lit_str
x = col("x")
X = C("x")
SO = {"descending": False, "nulls_last": False, "maintain_order": False}


def over(partition_by=None, order_by=None, options="GroupsToRows", input=X):
    return {"Over": {"input": input, "partition_by": partition_by, "order_by": order_by,
                     "options": options}}


def rank(method="Average", descending=False, seed=None):
    return {"MathFn": {"Rank": {"input": X, "rank_options": {"method": method,
                                                              "descending": descending},
                                "seed": seed}}}


def replace_n(n, literal=False):
    return {"StringFn": {"ReplaceN": {"input": X, "pattern": S("a"), "value": S("b"),
                                      "literal": literal, "n": n}}}


TREES = [
    (lambda: x.abs(), {"MathFn": {"Abs": X}}),
    (lambda: x.min(), AGG({"Min": {"input": X, "propagate_nans": False}})),
    (lambda: x.max(), AGG({"Max": {"input": X, "propagate_nans": False}})),
    (lambda: x.sum(), AGG({"Sum": X})),
    (lambda: x.mean(), AGG({"Mean": X})),
    (lambda: x.median(), AGG({"Median": X})),
    (lambda: x.first(), AGG({"First": X})),
    (lambda: x.last(), AGG({"Last": X})),
    (lambda: x.count(), AGG({"Count": [X, False]})),
    (lambda: x.std(), AGG({"StandardDeviation": [X, 1]})),
    (lambda: x.var(), AGG({"Variance": [X, 1]})),
    (lambda: x.product(), AGG({"Product": X})),
    (lambda: x.n_unique(), AGG({"NUnique": X})),
    (lambda: x.null(), {"Null": X}),
    (lambda: x.round(2), {"Round": {"input": X, "decimals": 2, "round_mode": "HalfAwayFromZero"}}),
    (lambda: x.round(decimals=2**32 - 1),
     {"Round": {"input": X, "decimals": 2**32 - 1, "round_mode": "HalfAwayFromZero"}}),
    (lambda: x.coalesce(col("b")), {"Coalesce": [X, C("b")]}),
    (lambda: x.coalesce([col("b")]), {"Coalesce": [X, C("b")]}),
    (lambda: x.coalesce((col("b"), lit_int(0))), {"Coalesce": [X, C("b"), I(0)]}),
    (lambda: x.coalesce([]), {"Coalesce": [X]}),
    (lambda: x.sort(), {"Sort": {"input": X, "sort_options": SO}}),
    (lambda: x.sort(True, maintain_order=True),
     {"Sort": {"input": X, "sort_options": {"descending": True, "nulls_last": False,
                                            "maintain_order": True}}}),
    (lambda: x.sort(nulls_last=True),
     {"Sort": {"input": X, "sort_options": {**SO, "nulls_last": True}}}),
    (lambda: x.rank(), rank()),
    (lambda: x.rank("DENSE"), rank("Dense")),
    (lambda: x.rank("min", True), rank("Min", True)),
    (lambda: x.rank(method="Max"), rank("Max")),
    (lambda: x.rank("ordinal"), rank("Ordinal")),
    (lambda: x.rank("Random", seed=7), rank("Random", seed=7)),
    (lambda: x.rank(seed=7), rank(seed=7)),
    (lambda: x.rank(seed=2**64 - 1), rank(seed=2**64 - 1)),
    (lambda: x.over(), over()),
    (lambda: x.over(partition_by=[]), over(partition_by=[])),
    (lambda: x.over(partition_by=(col("a"), col("b"))), over(partition_by=[C("a"), C("b")])),
    (lambda: x.over([col("a")], [col("t")]),
     over(partition_by=[C("a")], order_by=[[C("t")], SO])),
    (lambda: x.over(order_by=[col("t")], order_descending=True, order_nulls_last=True),
     over(order_by=[[C("t")], {"descending": True, "nulls_last": True, "maintain_order": False}])),
    (lambda: x.over(order_by=[]), over(order_by=[[], SO])),
    (lambda: x.over(order_descending=True, order_nulls_last=True), over()),
    (lambda: x.over(mapping="Explode"), over(options="Explode")),
    (lambda: x.over(mapping="GROUPS_TO_ROWS"), over()),
    (lambda: x.over(mapping="groupsToRows"), over()),
    (lambda: v.len().over(partition_by=[col("category")]),
     over(partition_by=[C("category")], input=AGG("Len"))),
    # String methods.
    (lambda: x.zfill(lit_int(5)), {"StringFn": {"Zfill": {"input": X, "len": I(5)}}}),
    (lambda: x.uppercase(), {"StringFn": {"Uppercase": X}}),
    (lambda: x.lowercase(), {"StringFn": {"Lowercase": X}}),
    (lambda: x.replace(lit_str("a"), lit_str("b"), False), replace_n(1)),
    (lambda: x.replace_all(lit_str("a"), lit_str("b"), True), replace_n(None, True)),
    (lambda: x.replace_n(lit_str("a"), lit_str("b"), False, None), replace_n(None)),
    (lambda: x.replace_n(lit_str("a"), lit_str("b"), False, 1), replace_n(1)),
    (lambda: x.replace_n(lit_str("a"), lit_str("b"), False, -3), replace_n(-3)),
    (lambda: x.replace_n(pattern=lit_str("a"), value=lit_str("b"), literal=False, n=0), replace_n(0)),
    (lambda: x.strip_chars(lit_str(" ")),
     {"StringFn": {"StripChars": {"input": X, "chars": S(" ")}}}),
    (lambda: x.strip_chars_start(lit_str(" ")),
     {"StringFn": {"StripCharsStart": {"input": X, "chars": S(" ")}}}),
    (lambda: x.strip_chars_end(lit_str(" ")),
     {"StringFn": {"StripCharsEnd": {"input": X, "chars": S(" ")}}}),
    (lambda: x.strip_prefix(col("p")),
     {"StringFn": {"StripPrefix": {"input": X, "prefix": C("p")}}}),
    (lambda: x.strip_suffix(lit_str("s")),
     {"StringFn": {"StripSuffix": {"input": X, "suffix": S("s")}}}),
    # Text tests and is_null stand as expressions.
    (lambda: x.contains("ab"), COND({"Contains": [X, "ab", False]})),
    (lambda: x.starts_with("Mr"), COND({"StartsWith": [X, "Mr", False]})),
    (lambda: x.ends_with(other=""), COND({"EndsWith": [X, "", False]})),
    (lambda: x.is_null(), COND({"IsEmpty": X})),
    # Chains.
    (lambda: x.sum().over(partition_by=[col("g")]).round(1),
     {"Round": {"input": over(partition_by=[C("g")], input=AGG({"Sum": X})), "decimals": 1,
                "round_mode": "HalfAwayFromZero"}}),
]


@pytest.mark.parametrize("build,expected", TREES)
def test_trees(build, expected):
    assert tree(build()) == expected


CONDITIONS = [
    (lambda: x.eq_condition(col("b")), {"Equals": [X, C("b"), False]}),
    (lambda: x.lt_condition(col("b")), {"Less": [X, C("b")]}),
    (lambda: x.le_condition(col("b")), {"LessOrEqual": [X, C("b")]}),
    (lambda: x.gt_condition(col("b")), {"Greater": [X, C("b")]}),
    (lambda: x.ge_condition(other=lit_int(3)), {"GreaterOrEqual": [X, I(3)]}),
    (lambda: x.is_null_condition(), {"IsEmpty": X}),
]


@pytest.mark.parametrize("build,expected", CONDITIONS)
def test_condition_methods_return_conditions(build, expected):
    c = build()
    assert type(c) is v.Condition
    assert tree(c) == expected


def test_is_null_and_is_null_condition_build_the_same_condition():
    assert tree(x.is_null()) == {"Condition": tree(x.is_null_condition())}


def test_methods_leave_receiver_and_arguments_unchanged():
    e = col("a").sum()
    arg = col("b")
    before = text(e), text(arg)
    results = [e.over(partition_by=[arg]), e.coalesce(arg), e.zfill(arg), e.eq_condition(arg),
               e + arg, e & arg, ~e, e == arg]
    assert (text(e), text(arg)) == before
    twice = e.abs(), e.abs()
    assert twice[0] is not twice[1] and text(twice[0]) == text(twice[1])
    assert all(type(r) in (v.Expression, v.Condition) for r in results)


ERRORS = [
    # Argument conversions name the parameter.
    (TypeError, "argument 'decimals': 'float' object cannot be interpreted as an integer",
     lambda: x.round(1.5)),
    (OverflowError, "can't convert negative int to unsigned", lambda: x.round(-1)),
    (OverflowError, "out of range integral type conversion attempted", lambda: x.round(2**32)),
    (TypeError, "argument 'others': 'str' object cannot be converted to 'Expression'",
     lambda: x.coalesce("x")),
    (TypeError, "argument 'others': 'list' object cannot be converted to 'Expression'",
     lambda: x.coalesce([col("b"), 1])),
    (TypeError, "argument 'others': 'NoneType' object cannot be converted to 'Expression'",
     lambda: x.coalesce(None)),
    (TypeError, "argument 'descending': 'int' object cannot be converted to 'bool'",
     lambda: x.sort(descending=1)),
    (TypeError, "argument 'maintain_order': 'NoneType' object cannot be converted to 'bool'",
     lambda: x.sort(maintain_order=None)),
    (TypeError, "argument 'method': 'int' object cannot be converted to 'str'",
     lambda: x.rank(1)),
    (TypeError, "argument 'descending': 'int' object cannot be converted to 'bool'",
     lambda: x.rank("dense", 0)),
    (OverflowError, "can't convert negative int to unsigned", lambda: x.rank(seed=-1)),
    (OverflowError, "int too big to convert", lambda: x.rank(seed=2**64)),
    # Every argument is converted before the method name is checked.
    (OverflowError, "can't convert negative int to unsigned", lambda: x.rank("first", seed=-1)),
    (TypeError, "argument 'partition_by': 'Expression' object cannot be converted to 'Sequence'",
     lambda: x.over(partition_by=col("a"))),
    (TypeError, "argument 'partition_by': Can't convert 'str' to a list",
     lambda: x.over(partition_by="a")),
    (TypeError, "argument 'partition_by': 'str' object cannot be converted to 'Expression'",
     lambda: x.over(partition_by=["a"])),
    (TypeError, "argument 'order_by': 'int' object cannot be converted to 'Expression'",
     lambda: x.over(order_by=[col("a"), 2])),
    (TypeError, "argument 'order_descending': 'int' object cannot be converted to 'bool'",
     lambda: x.over(order_descending=1)),
    (TypeError, "argument 'order_nulls_last': 'str' object cannot be converted to 'bool'",
     lambda: x.over(order_nulls_last="yes")),
    (TypeError, "argument 'mapping': 'NoneType' object cannot be converted to 'str'",
     lambda: x.over(mapping=None)),
    (TypeError, "argument 'len': 'int' object cannot be converted to 'Expression'",
     lambda: x.zfill(5)),
    (TypeError, "argument 'len': 'str' object cannot be converted to 'Expression'",
     lambda: x.zfill("5")),
    (TypeError, "argument 'pattern': 'str' object cannot be converted to 'Expression'",
     lambda: x.replace("a", lit_str("b"), False)),
    (TypeError, "argument 'value': 'str' object cannot be converted to 'Expression'",
     lambda: x.replace_all(lit_str("a"), "b", False)),
    (TypeError, "argument 'literal': 'int' object cannot be converted to 'bool'",
     lambda: x.replace(lit_str("a"), lit_str("b"), 0)),
    (TypeError, "argument 'n': 'float' object cannot be interpreted as an integer",
     lambda: x.replace_n(lit_str("a"), lit_str("b"), False, 1.0)),
    (OverflowError, "int too big to convert",
     lambda: x.replace_n(lit_str("a"), lit_str("b"), False, 2**63)),
    (TypeError, "Expression.replace_n() missing 1 required positional argument: 'n'",
     lambda: x.replace_n(lit_str("a"), lit_str("b"), False)),
    (TypeError, "argument 'chars': 'NoneType' object cannot be converted to 'Expression'",
     lambda: x.strip_chars(None)),
    (TypeError, "argument 'prefix': 'str' object cannot be converted to 'Expression'",
     lambda: x.strip_prefix("p")),
    (TypeError, "argument 'suffix': 'str' object cannot be converted to 'Expression'",
     lambda: x.strip_suffix("s")),
    (TypeError, "argument 'other': 'Expression' object cannot be converted to 'str'",
     lambda: x.contains(lit_str("ab"))),
    (TypeError, "argument 'other': 'int' object cannot be converted to 'str'",
     lambda: x.starts_with(1)),
    (TypeError, "argument 'other': 'str' object cannot be converted to 'Expression'",
     lambda: x.eq_condition("b")),
    (TypeError, "argument 'other': 'Condition' object cannot be converted to 'Expression'",
     lambda: x.lt_condition(x.is_null_condition())),
    # Arity and keywords.
    (TypeError, "Expression.round() missing 1 required positional argument: 'decimals'",
     lambda: x.round()),
    (TypeError, "Expression.sum() takes 0 positional arguments but 1 was given",
     lambda: x.sum(1)),
    (TypeError, "Expression.over() got an unexpected keyword argument 'partition'",
     lambda: x.over(partition=[])),
    (TypeError, "Expression.sort() takes from 0 to 3 positional arguments but 4 were given",
     lambda: x.sort(False, False, False, False)),
    # The receiver is checked.
    (TypeError, "'int' object cannot be converted to 'Expression'",
     lambda: v.Expression.sum(5)),
    (TypeError, "'Condition' object cannot be converted to 'Expression'",
     lambda: v.Expression.abs(x.is_null_condition())),
]


@pytest.mark.parametrize("exc,message,call", ERRORS)
def test_errors(exc, message, call):
    raises(exc, message, call)


OPTION_MESSAGES = [
    (lambda: x.rank("first"),
     "Invalid rank method 'first'. Use: average, min, max, dense, ordinal, or random"),
    (lambda: x.rank(""), "Invalid rank method ''. Use: average, min, max, dense, ordinal, or random"),
    (lambda: x.rank("DENSE "),
     "Invalid rank method 'DENSE '. Use: average, min, max, dense, ordinal, or random"),
    (lambda: x.rank("Ävërage"),
     "Invalid rank method 'Ävërage'. Use: average, min, max, dense, ordinal, or random"),
    (lambda: x.over(mapping="groups-to-rows"),
     "Invalid window mapping 'groups-to-rows'. Use: groups_to_rows or explode"),
    (lambda: x.over(mapping="EXPLODED"),
     "Invalid window mapping 'EXPLODED'. Use: groups_to_rows or explode"),
    (lambda: x.over(partition_by=[col("a")], mapping=""),
     "Invalid window mapping ''. Use: groups_to_rows or explode"),
]


@pytest.mark.parametrize("call,message", OPTION_MESSAGES)
def test_option_readers(call, message):
    raises(ValueError, message, call)


def test_non_ascii_option_names_are_refused_as_given():
    # 'İ' lower-cases to 'i' plus a combining dot, so it never matches 'min'.
    raises(ValueError, "Invalid rank method 'MİN'. Use: average, min, max, dense, ordinal, or random",
           x.rank, "MİN")
    raises(ValueError, "Invalid window mapping 'ΕΧΡLODE'. Use: groups_to_rows or explode",
           x.over, mapping="ΕΧΡLODE")


def test_no_constructor_and_no_hash():
    for cls in (v.Expression, v.Condition):
        raises(TypeError, f"cannot create '_vorla_rs.{cls.__name__}' instances", cls)
    with pytest.raises(TypeError):
        hash(x)
    assert v.Expression.__hash__ is None
    assert type(x == x) is v.Expression  # == builds a condition, never a plain answer


def test_condition_is_an_opaque_token():
    c = x.eq_condition(col("b"))
    public = [n for n in dir(c) if not n.startswith("_")]
    assert public == []
    for combine in (lambda: x & c, lambda: c & x, lambda: c | c, lambda: ~c, lambda: c + x):
        with pytest.raises(TypeError):
            combine()


METHOD_SIGNATURES = {
    "round": "(self, /, decimals)",
    "coalesce": "(self, /, others)",
    "sort": "(self, /, descending=False, nulls_last=False, maintain_order=False)",
    "rank": "(self, /, method='average', descending=False, seed=None)",
    "over": "(self, /, partition_by=None, order_by=None, order_descending=False, "
            "order_nulls_last=False, mapping='groups_to_rows')",
    "replace_n": "(self, /, pattern, value, literal, n)",
    "zfill": "(self, /, len)",
    "contains": "(self, /, other)",
    "is_null_condition": "(self, /)",
}

ALL_METHODS = [
    "abs", "min", "max", "sum", "mean", "median", "first", "last", "count", "std", "var",
    "product", "n_unique", "null", "round", "coalesce", "sort", "rank", "over", "zfill",
    "uppercase", "lowercase", "replace", "replace_all", "replace_n", "strip_chars",
    "strip_chars_start", "strip_chars_end", "strip_prefix", "strip_suffix", "contains",
    "starts_with", "ends_with", "is_null", "eq_condition", "lt_condition", "le_condition",
    "gt_condition", "ge_condition", "is_null_condition",
]


def test_the_forty_methods():
    public = sorted(n for n in vars(v.Expression) if not n.startswith("_"))
    assert public == sorted(ALL_METHODS) and len(public) == 40


@pytest.mark.parametrize("name,signature", sorted(METHOD_SIGNATURES.items()))
def test_method_signatures(name, signature):
    assert str(inspect.signature(getattr(v.Expression, name))) == signature


def test_method_docstrings():
    assert v.Expression.std.__doc__ == "Standard deviation aggregation"
    assert v.Expression.is_null.__doc__ == "True if the value is null or empty"
    for name in ("coalesce", "sort", "rank", "over"):
        doc = getattr(v.Expression, name).__doc__
        assert "# Arguments" in doc and "# Examples" in doc, name
    assert v.Expression.over.__doc__.startswith(
        "Apply a window function over partitions with optional ordering\n")
