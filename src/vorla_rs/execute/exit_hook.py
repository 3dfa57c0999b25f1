"""sys.excepthook's stand-in on PyPy while a token refresh outlives its call.

PyPy runs no atexit function when an unhandled KeyboardInterrupt ends the
program: its top level prints the traceback through sys.excepthook (from
display_exception in its app_main.py), then kills itself with SIGINT. The
module puts wrap(hook, after) in place of the hook while a call runs or a
refresh goes on past its call (token_saves.cpp).

The stand-in calls `hook`, then after(stand_in, kind, at_the_end), where
at_the_end says whether PyPy's top level called it, directly or through a
hook the program set later that chains to it: only then does the program
end, so that only then the exit's wait is owed (once, however many
stand-ins the chain holds). A program that reports a KeyboardInterrupt it
caught through sys.excepthook goes on. The caller is found here because a
built-in function has no frame of its own to look past.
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
    # A program's hook set later may chain to this one from its own frame:
    # PyPy's top level is then further up.
    try:
        frame = sys._getframe(2)  # past excepthook, to its caller
    except ValueError:  # called from outside any Python frame
        return False
    while frame is not None:
        code = frame.f_code
        if code.co_name == "display_exception" and code.co_filename.endswith("app_main.py"):
            return True
        frame = frame.f_back
    return False
