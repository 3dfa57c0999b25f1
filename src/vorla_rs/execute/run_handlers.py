"""Runs the signal handlers that are due, on PyPy.

PyPy's PyErr_CheckSignals does nothing: its handlers run when Python code
does, so calling a function that does nothing runs them, and an exception
that one raises comes out of the call (signal_pypy.cpp).
"""


def run_handlers():
    pass
