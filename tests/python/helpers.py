"""Helpers shared by the Python tests."""
import inspect
import os
import subprocess
import sys
import textwrap

import pytest


def raises(exc, text, fn, *args, **kwargs):
    """fn(*args, **kwargs) raises exactly `exc` with exactly `text`."""
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == text


def check_class_signature(cls, text):
    """inspect.signature(cls) reads `text`, where the interpreter can tell.

    PyPy 3.11 (unlike 3.9) reports None for a native class's
    __text_signature__ and hands inspect the signature of object.__init__
    instead, so there the class's own signature cannot be seen.
    """
    if sys.implementation.name == "pypy" and sys.version_info >= (3, 11):
        return
    assert str(inspect.signature(cls)) == text


class NumpyBool:
    """Looks like numpy's bool scalar to the converters."""
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        return self.v


NumpyBool.__module__ = "numpy"
NumpyBool.__name__ = NumpyBool.__qualname__ = "bool_"


def run_python(code, cwd=None, environ=None):
    """Runs `code` in a fresh interpreter of the same kind, with our modules
    importable, in `cwd` and with `environ` (else this process's)."""
    env = dict(os.environ if environ is None else environ,
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
