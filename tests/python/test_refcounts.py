"""The bindings keep reference counts balanced: each workload below runs the
cases of the binding tests in a loop, and the interpreter's total reference
count must not grow from round to round. Needs a debug build of CPython
(Debian's python3-dbg), the only interpreter that counts every reference."""
import gc
import json
import logging
import sys

import pytest

pytestmark = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"),
                                reason="needs a debug build of CPython (sys.gettotalrefcount)")

import _vorla_enum_probe as enum_probe  # noqa: E402
import _vorla_kit_probe as kit  # noqa: E402
import _vorla_log_probe as log_probe  # noqa: E402
import _vorla_transport_probe as transport_probe  # noqa: E402
import _vorla_value_probe as value_probe  # noqa: E402
import _vorla_rs  # noqa: E402
import test_config  # noqa: E402
import test_enums  # noqa: E402
import test_execute  # noqa: E402
import test_expression_functions  # noqa: E402
import test_expression_methods  # noqa: E402
import test_expression_operators  # noqa: E402
import test_breakdown  # noqa: E402
import test_fork_partition  # noqa: E402
import test_kit  # noqa: E402
import test_node_metadata  # noqa: E402
import test_sort_specs  # noqa: E402
import test_source_nodes  # noqa: E402
import test_table_builder  # noqa: E402
import test_table_joins  # noqa: E402
import test_unpivot  # noqa: E402
import test_value_convert  # noqa: E402
import test_when_then  # noqa: E402
from expr_trees import text  # noqa: E402


def attempt(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException:  # the panic exception derives from BaseException
        pass


def kit_workload():
    p = kit.Probe(3, "x")
    p.add().add(step=2)
    p.label = "y"
    repr(p), p.count, p.label, p.bound(1, c=2), kit.echo(b=2, a=1), kit.make_sealed()
    for call, _ in test_kit.ARITY:
        attempt(call, p)
    for kind, value, _ in test_kit.CONVERSIONS_OK:
        p.convert(kind, value)
    for kind, value, _, _ in test_kit.CONVERSION_ERRORS:
        attempt(p.convert, kind, value)
    for kind in ("type", "value", "runtime", "index", "overflow", "panic", "unknown", "python"):
        attempt(p.fail, kind)
    attempt(p.call_exclusive, lambda: p.add())
    attempt(p.call_exclusive, lambda: p.count)
    attempt(setattr, p, "label", 5)
    attempt(delattr, p, "label")
    attempt(kit.Sealed)
    attempt(kit.Probe.add, 5, 1)


def node_metadata_workload():
    for args, kwargs, *_ in test_node_metadata.MADE:
        m = _vorla_rs.NodeMetadata(*args, **kwargs)
        repr(m), m.source, m.exclude_from_output
        m.source, m.exclude_from_output = "system", False
        m.source = m.exclude_from_output = None
    attempt(_vorla_rs.NodeMetadata, 1)
    attempt(_vorla_rs.NodeMetadata, True, 5)
    attempt(setattr, m, "source", 5)
    attempt(delattr, m, "source")


def enum_workload():
    for table, read in ((test_enums.READ_DATA_TYPE, enum_probe.read_data_type),
                        (test_enums.READ_JOIN_MODE, enum_probe.read_join_mode)):
        for value, _ in table:
            read(value)
    for value, _, _ in test_enums.READ_DATA_TYPE_ERRORS + test_enums.READ_JOIN_MODE_ERRORS:
        attempt(enum_probe.read_data_type, value)
        attempt(enum_probe.read_join_mode, value)
    attempt(enum_probe.read_data_type, test_enums.MarkedWithoutValue())
    attempt(_vorla_rs.PyDataType)
    str(_vorla_rs.DataType.Float), _vorla_rs.JoinMode("Left")


def expression_workload():
    for module in (test_expression_functions, test_expression_methods,
                   test_expression_operators):
        for build, _ in module.TREES:
            text(build())
    for table in (test_expression_functions.ERRORS, test_expression_methods.ERRORS):
        for *_, call in table:
            attempt(call)
    for build, _ in test_expression_methods.CONDITIONS:
        text(build())
    for call, _ in test_expression_methods.OPTION_MESSAGES + test_when_then.ERRORS:
        attempt(call)
    when, col = _vorla_rs.when_condition, _vorla_rs.col
    for make, _ in test_when_then.CONDITIONS:
        text(when(make()).then(1).when(make()).then(2).otherwise("x"))
    for make, _ in test_when_then.VALUES:
        text(when(col("a")).then(make()).otherwise(make()))
    a = col("a")
    for other in (1, "x", None):
        attempt(lambda: a + other)
        attempt(lambda: other < a)
        attempt(lambda: a == other)
    attempt(_vorla_rs.Expression)
    attempt(_vorla_rs.Expression.__invert__, 5)


def pipeline_workload():
    for call, _ in test_table_builder.APPENDED:
        call(test_table_builder.table("a", "b")).build_json()
    for call, *_ in test_table_builder.REFUSED:
        attempt(call, test_table_builder.table("a", "b"))
    for call, *_ in test_table_joins.REFUSED:
        attempt(call, test_table_joins.table("a"), test_table_joins.table("a"))
    for value, _ in test_sort_specs.READ:
        test_sort_specs.table("a").sort(value)
    for value, *_ in test_sort_specs.REFUSED:
        attempt(test_sort_specs.table("a").sort, value)
    for params, *_ in test_source_nodes.HTTP_PARAM_ERRORS:
        attempt(_vorla_rs.http_column, "a", "Int", "v", params)
    for module in (test_table_builder, test_table_joins, test_fork_partition, test_source_nodes):
        for name in dir(module):
            test = getattr(module, name)
            if name.startswith("test_") and callable(test) and test.__code__.co_argcount == 0:
                test()


def handoff_workload():
    for ops, *_ in test_breakdown.LEVEL_OPERATION_ERRORS:
        attempt(test_breakdown.orders().breakdown, "S", ["region"], test_breakdown.SUM,
                level_operations=ops)
    for ops in test_breakdown.LIMIT_EVERY_LEVEL:
        test_breakdown.orders().breakdown("S", ["region"], test_breakdown.SUM,
                                          level_operations=ops).to_table_builder()
    for call, *_ in test_breakdown.ARGUMENT_ERRORS:
        attempt(call, test_breakdown.orders())
    b = test_breakdown.orders().breakdown("S", ["region", "city"], test_breakdown.SUM)
    for index, modifier, *_ in test_breakdown.MODIFY_ERRORS:
        attempt(b.modify_level, index, modifier)
    for value, _ in test_breakdown.SCALARS:
        b.add_scalar_column("c", value)
    attempt(b.add_scalar_column, "c", None)
    attempt(b.modify_level, 0, lambda t: b.num_levels())
    b.aggregation_names(), b.to_table_builder()
    for call in test_breakdown.CONSUMED_CALLS:
        attempt(call, b)
    u = test_unpivot.wide().unpivot_builder()
    for call, *_ in test_unpivot.ARGUMENT_ERRORS:
        attempt(call, u)
    u.add_retained_columns(["id"]).add_column_mapping_by_type(["a"], "Int", "t").into_table()
    for call in test_unpivot.CONSUMED_CALLS:
        attempt(call, u)
    for module in (test_breakdown, test_unpivot):
        for name in dir(module):
            test = getattr(module, name)
            if name.startswith("test_") and callable(test) and test.__code__.co_argcount == 0:
                test()


def value_workload():
    for value, *_ in test_value_convert.TO_JSON:
        value_probe.to_json(value)
    for value, *_ in test_value_convert.ERRORS:
        attempt(value_probe.to_json, value)
    for text, *_ in test_value_convert.FROM_JSON:
        value_probe.from_json(text)
        value_probe.from_document(text)
    value_probe.from_document(json.dumps(test_value_convert.records_with_names(test_value_convert.TRICKY_NAMES)))
    for body, _ in test_execute.JSON_ANSWERS:
        transport_probe.decode_json(body.encode())
    attempt(transport_probe.decode_json, b"[1, 2")
    cycle = [1]
    cycle.append(cycle)
    attempt(value_probe.to_json, {"a": cycle})
    cycle.clear()
    attempt(value_probe.nested_arrays, value_probe.MAX_DEPTH + 1)


class Explode(logging.Filter):
    def filter(self, record):
        raise KeyError("handler fault")


def log_workload():
    logger = logging.getLogger("vorla_refcount")
    log_probe.emit("vorla_refcount", "Info", "forwarded")
    log_probe.emit("vorla_refcount", "Debug", "dropped by level")
    log_probe.emit("vorla_refcount::other", "Error", "to another logger")
    log_probe.emit_from_threads("vorla_refcount", "Warn", "from a native thread", 2, 2)
    attempt(log_probe.emit_with_pending_error, "vorla_refcount", "pending")
    explode = Explode()
    logger.addFilter(explode)
    log_probe.emit("vorla_refcount", "Info", "handler raises")
    logger.removeFilter(explode)
    _vorla_rs.reset_rust_log_filter()
    log_probe.reset_rust_log_filter()


def quiet_logging(monkeypatch):
    # Called from the test body: pytest adds its capturing handlers when the
    # call starts, and records they keep would look like a leak.
    logger = logging.getLogger("vorla_refcount")
    monkeypatch.setattr(logger, "handlers", [logging.NullHandler()])
    monkeypatch.setattr(logger, "propagate", False)
    monkeypatch.setattr(logger, "level", logging.INFO)
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: None)
    log_probe.reset_rust_log_filter()


def growth_per_round(workload, rounds=4, repeat=25):
    for _ in range(10):  # fills the interpreter's caches
        workload()
    growth = []
    for _ in range(rounds):
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(repeat):
            workload()
        gc.collect()
        growth.append(sys.gettotalrefcount() - before)
    return growth


def do_nothing():
    pass


@pytest.mark.parametrize("workload", [kit_workload, node_metadata_workload, enum_workload,
                                      log_workload, expression_workload, pipeline_workload,
                                      value_workload, handoff_workload])
def test_reference_counts_stay_flat(workload, monkeypatch):
    quiet_logging(monkeypatch)
    # The measurement itself holds a few references: what an empty workload
    # shows is subtracted.
    growth = [g - b for g, b in zip(growth_per_round(workload), growth_per_round(do_nothing))]
    # One reference lost per call would add at least `repeat` to every round.
    assert min(growth) <= 0, growth


def config_workload():
    for kwargs, *_ in test_config.ARGUMENTS:
        c = _vorla_rs.VorlaConfig(**kwargs)
        repr(c), c.url, c.timeout_seconds, c.auth_token, c.tenant
    for url, _ in test_config.BAD_URLS:
        attempt(_vorla_rs.VorlaConfig, url=url)
    for kwargs in ({"oauth_scopes": "x"}, {"oauth_scopes": ["x", 1]}, {"timeout_seconds": -1},
                   {"tenant": 5}):
        attempt(_vorla_rs.VorlaConfig, **kwargs)
    attempt(_vorla_rs.VorlaConfig.__repr__, 5)


def test_config_reference_counts_stay_flat(monkeypatch):
    test_reference_counts_stay_flat(config_workload, monkeypatch)
