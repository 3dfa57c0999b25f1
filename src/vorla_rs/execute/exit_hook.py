"""sys.excepthook's stand-in on PyPy while a token refresh outlives its call.

PyPy runs no atexit function when an unhandled KeyboardInterrupt ends the
program: its top level prints the traceback through sys.excepthook (from
display_exception in its app_main.py), then kills itself with SIGINT. The
module puts wrap(hook, after) in place of the hook while a refresh goes on
past its call (token_saves.cpp).

The stand-in calls `hook`, then after(stand_in, kind, at_the_end), where
at_the_end says whether PyPy's top level called it: only then does the
program end, so that only then the exit's wait is owed. A program that
reports a KeyboardInterrupt it caught through sys.excepthook goes on, and
so does a hook that chains to an older stand-in. The caller is found here
because a built-in function has no frame of its own to look past.
"""
import sys


def wrap(hook, after):
    def excepthook(kind, value, traceback):
        try:
            hook(kind, value, traceback)
        finally:
            after(excepthook, kind, _called_by_the_top_level())

    excepthook.__wrapped__ = hook
    return excepthook


def _called_by_the_top_level():
    try:
        caller = sys._getframe(2).f_code  # past excepthook, to its caller
    except ValueError:  # called from outside any Python frame
        return False
    return caller.co_name == "display_exception" and caller.co_filename.endswith("app_main.py")
