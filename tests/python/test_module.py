import inspect
import pathlib
import re
import sys

import pytest

import _vorla_rs
from helpers import run_python

# Every name the module registers, in registration order. Names whose
# bindings are not built yet are absent from the module and from __all__.
REGISTRATION_ORDER = [
    "__version__", "PyDataType", "VorlaConfig", "Expression", "Condition", "WhenBuilder",
    "ThenBuilder", "ChainedWhenBuilder", "TableBuilder", "SourceNode", "SqlValueNode",
    "ForkContext", "ForkBranchBuilder", "PartitionContext", "PartitionBranchBuilder",
    "BreakdownBuilder", "UnpivotBuilder", "NodeMetadata", "DataType", "PyDataType", "JoinMode",
    "PyJoinMode", "col", "left_col", "right_col", "lit_str", "lit_int", "lit_float", "lit_bool",
    "lit_date", "lit_datetime", "lit_value", "when_condition", "row_index", "len", "sql_column",
    "http_column", "execute_nodes", "reset_rust_log_filter",
]

# Built here; always present.
CORE = ["__version__", "PyDataType", "VorlaConfig", "NodeMetadata", "DataType", "JoinMode",
        "PyJoinMode", "reset_rust_log_filter"]


def test_version_is_the_project_version():
    # Written once, in project(VERSION); the module and the package take it from there.
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    version = re.search(r"project\([^)]*VERSION\s+([0-9][0-9.]*)", cmake).group(1)
    assert _vorla_rs.__version__ == version
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version)


def test_all_lists_the_registered_names_in_order():
    present = [n for n in REGISTRATION_ORDER if hasattr(_vorla_rs, n)]
    assert set(CORE) <= set(present)
    assert _vorla_rs.__all__ == present
    assert _vorla_rs.__all__.count("PyDataType") == 2


@pytest.mark.skipif(sys.implementation.name != "cpython",
                    reason="PyPy hands back a copy of the module on re-import, never the same object")
def test_reimport_gives_same_module():
    first = sys.modules.pop("_vorla_rs")
    try:
        import _vorla_rs as again
        assert again is first
    finally:
        sys.modules["_vorla_rs"] = first


def test_reimport_keeps_the_classes():
    # On PyPy the re-imported module is a copy; its classes must still be ours.
    first = sys.modules.pop("_vorla_rs")
    try:
        import _vorla_rs as again
        for name in ("PyDataType", "NodeMetadata", "DataType", "JoinMode", "PyJoinMode"):
            assert getattr(again, name) is getattr(first, name), name
        assert again.__all__ == first.__all__
    finally:
        sys.modules["_vorla_rs"] = first


def test_functions_are_builtins_of_the_module():
    f = _vorla_rs.reset_rust_log_filter
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__module__ == "_vorla_rs"
    assert str(inspect.signature(f)) == "()"


def subinterpreters():
    """The interpreter's low-level subinterpreter module, or None (PyPy has none)."""
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return __import__(name)
        except ImportError:
            pass
    return None


@pytest.mark.skipif(subinterpreters() is None, reason="no subinterpreters on this interpreter")
# The modules whose init runs again on each import (cached, m_size 0); one
# with m_size -1 is copied by the interpreter from its first dict instead.
@pytest.mark.parametrize("module", ["_vorla_rs", "_vorla_log_probe"])
def test_import_in_a_subinterpreter_is_refused_and_the_main_module_survives(module, tmp_path):
    outcome = tmp_path / "outcome"
    done = run_python(f"""
        import {module} as first
        sub = __import__({subinterpreters().__name__!r})
        # The legacy configuration shares the lock and admits single-phase
        # modules, so the refusal seen is the module's own.
        interp = sub.create("legacy") if sub.__name__ == "_interpreters" else sub.create()
        code = "\\n".join([
            "try:",
            "    import {module}",
            "    outcome = 'imported'",
            "except ImportError as e:",
            "    outcome = 'ImportError: ' + str(e)",
            "open({str(outcome)!r}, 'w').write(outcome)",
        ])
        (sub.exec if hasattr(sub, "exec") else sub.run_string)(interp, code)
        sub.destroy(interp)
        import {module} as again
        assert again is first
        assert first.__all__ and all(getattr(first, n) is not None for n in first.__all__)
        if first.__name__ == "_vorla_rs":
            assert str(first.col("a")) == str(first.col("a"))
    """)
    assert done.returncode == 0, done.stderr
    assert outcome.read_text() == (f"ImportError: {module} can only be imported in the main "
                                   "interpreter, not in a subinterpreter")


# One instance of each class of the module that the tests here can make.
INSTANCES = [
    lambda: _vorla_rs.col("a"),
    lambda: _vorla_rs.col("a").is_null(),
    lambda: _vorla_rs.when_condition(_vorla_rs.col("a")),
    lambda: _vorla_rs.when_condition(_vorla_rs.col("a")).then(1),
    lambda: _vorla_rs.when_condition(_vorla_rs.col("a")).then(1).when(_vorla_rs.col("b")),
    lambda: _vorla_rs.NodeMetadata(True, "src"),
]


@pytest.mark.parametrize("make", INSTANCES)
def test_copying_and_pickling_are_refused_alike_everywhere(make):
    import copy
    import pickle
    obj = make()
    text = f"cannot pickle '{type(obj).__name__}' object"
    for refused in [copy.copy, copy.deepcopy] + [
            lambda o, p=p: pickle.dumps(o, p) for p in range(pickle.HIGHEST_PROTOCOL + 1)]:
        with pytest.raises(TypeError) as info:
            refused(obj)
        assert str(info.value) == text


def our_classes(module):
    import enum
    return [c for c in vars(module).values() if isinstance(c, type)
            and c.__module__ == module.__name__ and not issubclass(c, (enum.Enum, BaseException))]


def test_every_class_refuses_pickling_and_objects_made_without_constructor():
    import types
    import _vorla_expr_probe
    classes = our_classes(_vorla_rs)
    assert {"Expression", "NodeMetadata"} <= {c.__name__ for c in classes}
    for cls in classes:
        assert "__reduce_ex__" in vars(cls) and "__reduce__" in vars(cls), cls
        try:
            bare = object.__new__(cls)  # CPython refuses here; PyPy makes a shell
        except TypeError:
            continue
        # The shell is never taken for a live object.
        for name, attr in vars(cls).items():
            if isinstance(attr, types.GetSetDescriptorType) and not name.startswith("__"):
                with pytest.raises(TypeError):
                    getattr(bare, name)
        if cls in (_vorla_rs.Expression, _vorla_rs.Condition):
            with pytest.raises(TypeError):
                _vorla_expr_probe.to_json(bare)
        if cls is _vorla_rs.Expression:
            with pytest.raises(TypeError, match="cannot be converted to 'Expression'"):
                bare.abs()


def test_objects_of_classes_derived_in_python_are_refused():
    # An argument is taken for an Expression or Condition by its exact type:
    # CPython and PyPy 3.11 refuse to derive from them; older PyPy lets Python
    # derive, but makes objects of such a class only without the constructor,
    # as shells.
    a = _vorla_rs.col("a")
    for cls in (_vorla_rs.Expression, _vorla_rs.Condition):
        if sys.implementation.name != "pypy":
            with pytest.raises(TypeError):
                type("Derived", (cls,), {})
            continue
        try:
            derived = type("Derived", (cls,), {})
        except TypeError:
            continue
        shell = object.__new__(derived)
        for use in (lambda: a + shell, lambda: shell * a, lambda: a < shell,
                    lambda: _vorla_rs.when_condition(shell),
                    lambda: _vorla_rs.when_condition(a).then(shell),
                    lambda: a.coalesce(shell)):
            with pytest.raises(TypeError):
                use()
