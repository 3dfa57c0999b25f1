"""Runs the signal handlers that are due, on PyPy.

PyPy's PyErr_CheckSignals does nothing: its handlers run when Python code
does, so calling a function that does nothing runs them, and an exception
that one raises comes out of the call (signal_pypy.cpp).

PyPy looks for signals when a countdown that its signal handler sets to
"now" runs out; that note can be lost (another thread's count may write over
it) and then waits for thousands of steps of Python code. After a signal
known to have arrived, the countdown is set to "now" again: setting the
check interval (to what it is) does that. Where the setter is missing (a
later PyPy may drop it), a loop of that many steps gives as many check points.
"""
import sys

_check_interval = getattr(sys, "getcheckinterval", lambda: 10000)
_set_check_interval = getattr(sys, "setcheckinterval", None)


def run_handlers():
    pass


def run_handlers_after_signal():
    steps = _check_interval()
    if _set_check_interval is not None:
        _set_check_interval(steps)
        steps = 2
    for _ in range(steps):  # each backward jump is a check point
        pass
