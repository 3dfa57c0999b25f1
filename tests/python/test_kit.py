"""The binding kit, through the test-only module _vorla_kit_probe."""
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import _vorla_kit_probe as kit
from helpers import NumpyBool, check_class_signature

Probe = kit.Probe


def raises(exc, text, fn, *args, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == text


def test_methods_run_and_chain():
    p = Probe(3, "x")
    assert p.add() is p
    assert p.add(step=4).count == 8
    assert (p.count, p.label, repr(p)) == (8, "x", "Probe(count=8)")
    assert Probe().count == 0 and Probe(label="y").label == "y"


def test_defaults_fill_omitted_parameters():
    p = Probe()
    assert p.bound(1) == (1, None, True)
    assert p.bound(1, c=5) == (1, None, 5)
    assert p.bound(c=0, a=2, b=3) == (2, 3, 0)
    assert kit.echo(1) == (1, "x, y")
    assert kit.echo(b=2, a=1) == (1, 2)


ARITY = [
    (lambda p: p.bound(), "Probe.bound() missing 1 required positional argument: 'a'"),
    (lambda p: p.bound(1, 2, 3, 4), "Probe.bound() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda p: p.bound(1, a=2), "Probe.bound() got multiple values for argument 'a'"),
    (lambda p: p.bound(1, x=2), "Probe.bound() got an unexpected keyword argument 'x'"),
    (lambda p: p.convert(), "Probe.convert() missing 2 required positional arguments: 'kind' and 'value'"),
    (lambda p: p.twice(1, 2), "Probe.twice() takes 1 positional argument but 2 were given"),
    (lambda p: kit.make_sealed(1), "make_sealed() takes 0 positional arguments but 1 was given"),
    (lambda p: kit.echo(), "echo() missing 1 required positional argument: 'a'"),
    (lambda p: Probe(1, "a", 3), "Probe.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda p: Probe(size=1), "Probe.__new__() got an unexpected keyword argument 'size'"),
    (lambda p: Probe(1, count=2), "Probe.__new__() got multiple values for argument 'count'"),
]


@pytest.mark.parametrize("call,text", ARITY)
def test_arity_messages(call, text):
    raises(TypeError, text, call, Probe())


def test_receiver_is_checked():
    raises(TypeError, "'int' object cannot be converted to 'Probe'", Probe.add, 5, 1)
    raises(TypeError, "'str' object cannot be converted to 'Probe'", Probe.bound, "s", 1)
    raises(TypeError, "unbound method Probe.add() needs an argument", Probe.add)
    # Arity is checked before the receiver.
    raises(TypeError, "Probe.bound() missing 1 required positional argument: 'a'", Probe.bound, 5)
    with pytest.raises(TypeError):
        Probe.__repr__(5)


def test_class_without_constructor():
    raises(TypeError, "cannot create '_vorla_kit_probe.Sealed' instances", kit.Sealed)
    raises(TypeError, "cannot create '_vorla_kit_probe.Sealed' instances", kit.Sealed, 1, b=2)
    assert type(kit.make_sealed()) is kit.Sealed


CONVERSIONS_OK = [
    ("str", "é", "é"),
    ("bool", True, True),
    ("bool", False, False),
    ("opt_bool", None, None),
    ("i64", 2**63 - 1, 2**63 - 1),
    ("i64", -(2**63), -(2**63)),
    ("i64", True, 1),
    ("u32", 2**32 - 1, 2**32 - 1),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("u8", 255, 255),
    ("i32", -(2**31), -(2**31)),
    ("f64", 2, 2.0),
    ("f64", 1.5, 1.5),
    ("list_str", ["a", "b"], ["a", "b"]),
    ("list_str", ("a", "b"), ["a", "b"]),
    ("list_str", range(0), []),
    ("pair", ("a", 2), ("a", 2)),
]


@pytest.mark.parametrize("kind,value,expected", CONVERSIONS_OK)
def test_conversions(kind, value, expected):
    got = Probe().convert(kind, value)
    assert got == expected and type(got) is type(expected)


class Index:
    def __index__(self):
        return 7


class IntOnly:
    def __int__(self):
        return 7


def test_index_protocol_only():
    p = Probe()
    assert p.convert("i64", Index()) == 7
    assert p.convert("u32", Index()) == 7
    raises(TypeError, "argument 'value': 'IntOnly' object cannot be interpreted as an integer",
           p.convert, "i64", IntOnly())


def test_argument_type_error_keeps_the_original_as_its_cause():
    class BadIndex:
        def __index__(self):
            raise TypeError("boom")

    with pytest.raises(TypeError) as info:
        Probe().convert("i64", BadIndex())
    assert str(info.value) == "argument 'value': boom"
    cause = info.value.__cause__
    assert type(cause) is TypeError and str(cause) == "boom"
    # The original traceback still reaches the frame that raised it.
    tb = cause.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    assert tb.tb_frame.f_code.co_name == "__index__"


def test_numpy_bool_is_a_bool():
    assert Probe().convert("bool", NumpyBool(True)) is True
    assert Probe().convert("opt_bool", NumpyBool(False)) is False


CONVERSION_ERRORS = [
    ("str", 1, TypeError, "argument 'value': 'int' object cannot be converted to 'str'"),
    ("bool", 1, TypeError, "argument 'value': 'int' object cannot be converted to 'bool'"),
    ("opt_bool", "x", TypeError, "argument 'value': 'str' object cannot be converted to 'bool'"),
    ("i64", 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("i64", 2**63, OverflowError, "int too big to convert"),
    ("i64", -(2**63) - 1, OverflowError, "int too big to convert"),
    ("u64", 2**64, OverflowError, "int too big to convert"),
    ("u64", -1, OverflowError, "can't convert negative int to unsigned"),
    ("u32", -1, OverflowError, "can't convert negative int to unsigned"),
    ("u32", -(2**70), OverflowError, "can't convert negative int to unsigned"),
    ("u32", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("u32", 2**70, OverflowError, "out of range integral type conversion attempted"),
    ("i32", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("u8", 256, OverflowError, "out of range integral type conversion attempted"),
    ("list_str", "ab", TypeError, "argument 'value': Can't convert 'str' to a list"),
    ("list_str", 5, TypeError, "argument 'value': 'int' object cannot be converted to 'Sequence'"),
    ("list_str", {"a": 1}, TypeError, "argument 'value': 'dict' object cannot be converted to 'Sequence'"),
    ("list_str", ["a", 1], TypeError, "argument 'value': 'int' object cannot be converted to 'str'"),
    ("pair", ["a", 1], TypeError, "argument 'value': 'list' object cannot be converted to 'tuple'"),
    ("pair", ("a",), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ("pair", ("a", "b"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("probe", 5, TypeError, "argument 'value': 'int' object cannot be converted to 'Probe'"),
]


@pytest.mark.parametrize("kind,value,exc,text", CONVERSION_ERRORS)
def test_conversion_errors(kind, value, exc, text):
    raises(exc, text, Probe().convert, kind, value)


def test_our_class_argument_is_copied_under_a_shared_borrow():
    p, other = Probe(), Probe(7)
    assert p.convert("probe", other) == 7
    # The argument object itself is exclusively borrowed while fn runs.
    raises(RuntimeError, "Already mutably borrowed", other.call_exclusive, lambda: p.convert("probe", other))


def test_borrow_refusals_and_release():
    p = Probe()
    raises(RuntimeError, "Already borrowed", p.call_shared, lambda: p.add())
    raises(RuntimeError, "Already borrowed", p.call_exclusive, lambda: p.add())
    raises(RuntimeError, "Already mutably borrowed", p.call_exclusive, lambda: p.count)
    raises(RuntimeError, "Already mutably borrowed", p.call_exclusive, lambda: p.bound(1))
    assert p.call_shared(lambda: p.bound(1)) == (1, None, True)  # shared borrows nest
    # Released on every exit, errors included.
    with pytest.raises(ValueError):
        p.call_exclusive(lambda: int("x"))
    with pytest.raises(ValueError):
        p.call_shared(lambda: int("x"))
    assert p.add(2).count == 2


def test_setter_converts_before_the_borrow_and_refuses_delete():
    p = Probe()
    p.label = "new"
    assert p.label == "new"
    raises(TypeError, "argument 'value': 'int' object cannot be converted to 'str'", setattr, p, "label", 5)
    raises(AttributeError, "can't delete attribute", delattr, p, "label")
    assert p.label == "new"

    def reenter():
        p.label = "again"
    raises(RuntimeError, "Already borrowed", p.call_shared, reenter)


ERRORS = [
    ("type", TypeError, "a type error"),
    ("value", ValueError, "a value error"),
    ("runtime", RuntimeError, "a runtime error"),
    ("index", IndexError, "an index error"),
    ("overflow", OverflowError, "an overflow error"),
]


@pytest.mark.parametrize("kind,exc,text", ERRORS)
def test_errors_of_the_body_are_not_attributed_to_an_argument(kind, exc, text):
    raises(exc, text, Probe().fail, kind)


def test_internal_faults_raise_the_panic_exception():
    for kind, text in (("panic", "an internal fault"), ("unknown", "unknown internal error")):
        with pytest.raises(BaseException) as info:
            Probe().fail(kind)
        assert type(info.value).__name__ == "PanicException"
        assert not isinstance(info.value, Exception)
        assert str(info.value) == text


def test_python_errors_pass_through():
    with pytest.raises(AttributeError):
        Probe().fail("python")


def test_docstrings_and_signatures():
    assert Probe.add.__doc__ == "Adds step to the count."
    assert Probe.add.__text_signature__ == "($self, step=1)"
    assert str(inspect.signature(Probe.add)) == "(self, /, step=1)"
    assert str(inspect.signature(kit.echo)) == "(a, b='x, y')"
    assert Probe.twice(4) == 8 and Probe().twice(x=5) == 10
    assert Probe.twice.__doc__ == "Twice x."
    assert Probe.__doc__ == "A probe of the binding kit."
    check_class_signature(Probe, "(count=0, label='')")
    assert kit.echo.__module__ == "_vorla_kit_probe"
    assert kit.__all__ == ["Probe", "Sealed", "echo", "make_sealed"]
    # PyPy 3.9 drops the docstrings of getset descriptors; 3.11 keeps them.
    if sys.implementation.name != "pypy" or sys.version_info >= (3, 11):
        assert Probe.count.__doc__ == "The count."


EXIT_WHILE_UNLOCKED = """
    import threading, time
    import _vorla_log_probe as probe
    def loop():
        while True:
            # Releases the interpreter lock while native threads run.
            probe.emit_from_threads("exiting::unlocked", "Trace", "dropped", 2, 10)
    for _ in range(4):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.02)
"""


def test_exit_while_daemon_threads_wait_to_take_the_lock_back():
    # CPython ends such a thread with a forced unwind, which must pass through
    # our frames; the race is hit on most runs, not all: 50 exits, 5 at a time.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if hasattr(sys, "gettotalrefcount") and sys.version_info < (3, 13):
        # Before 3.13, finalization frees the thread states of daemon threads
        # while one may still be waking inside take_gil, which then reads its
        # freed state (CPython's read, not ours). The debug allocator fills
        # freed memory with 0xDD and turns that into a rare crash; the plain
        # allocator the release builds use keeps this a test of our frames.
        env["PYTHONMALLOC"] = "malloc"
    code = textwrap.dedent(EXIT_WHILE_UNLOCKED)
    for _ in range(10):
        runs = [subprocess.Popen([sys.executable, "-c", code], env=env, stderr=subprocess.PIPE,
                                 text=True) for _ in range(5)]
        for run in runs:
            _, err = run.communicate(timeout=300)
            assert run.returncode == 0, err
            assert "terminate" not in err and "Fatal" not in err, err
