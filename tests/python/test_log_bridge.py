"""The log bridge, through the test-only module _vorla_log_probe (which
starts like _vorla_rs and emits records through the native log facade)."""
import logging
import os
import sys
import threading

import pytest

import _vorla_log_probe as probe
import _vorla_rs
from helpers import run_python


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def logger(request):
    """A fresh logger named after the test, at DEBUG, collecting its records."""
    name = "vorla_test." + request.node.name.replace("[", "_").replace("]", "")
    log = logging.getLogger(name)
    handler = Collect()
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    log.propagate = False
    log.collected = handler.records
    log.target = name.replace(".", "::")
    yield log
    log.removeHandler(handler)


def test_record_reaches_the_logger_named_by_the_target(logger):
    probe.emit(logger.target, "Info", "hello")
    [r] = logger.collected
    assert (r.name, r.levelno, r.getMessage(), r.args) == (logger.name, 20, "hello", ())
    assert os.path.basename(r.pathname) == "_vorla_log_probe.cpp" and r.lineno > 0
    assert r.threadName == threading.current_thread().name


def test_levels_map_to_python_numbers_and_trace_never_passes(logger):
    logger.setLevel(1)
    probe.reset_rust_log_filter()
    for level in ("Error", "Warn", "Info", "Debug", "Trace"):
        probe.emit(logger.target, level, level)
    assert [(r.levelno, r.getMessage()) for r in logger.collected] == [
        (40, "Error"), (30, "Warn"), (20, "Info"), (10, "Debug")]


def test_level_answers_are_cached_until_reset(logger):
    logger.setLevel(logging.INFO)
    probe.emit(logger.target, "Debug", "dropped")
    logger.setLevel(logging.DEBUG)
    probe.emit(logger.target, "Debug", "still dropped: the answer is cached")
    assert logger.collected == []
    assert probe.reset_rust_log_filter() is None
    assert probe.reset_rust_log_filter() is None
    probe.emit(logger.target, "Debug", "forwarded")
    assert [r.getMessage() for r in logger.collected] == ["forwarded"]


def test_records_from_native_threads_reach_python(logger):
    stop = threading.Event()

    def keep_resetting():  # swaps the cache while the native threads read it
        while not stop.is_set():
            probe.reset_rust_log_filter()

    resetter = threading.Thread(target=keep_resetting)
    resetter.start()
    try:
        probe.emit_from_threads(logger.target, "Warn", "from a native thread", threads=4, count=50)
    finally:
        stop.set()
        resetter.join()
    assert len(logger.collected) == 200
    assert {r.getMessage() for r in logger.collected} == {"from a native thread"}
    assert threading.current_thread().name not in {r.threadName for r in logger.collected}


class Explode(logging.Filter):
    def filter(self, record):
        raise KeyError("handler fault")


def test_a_raising_handler_drops_the_record_and_reports_it_as_unraisable(logger, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    explode = Explode()
    logger.addFilter(explode)
    try:
        probe.emit(logger.target, "Info", "lost")
        # The thread's pending exception survives a failing forward.
        with pytest.raises(ValueError, match="^pending$"):
            probe.emit_with_pending_error(logger.target, "lost too")
    finally:
        logger.removeFilter(explode)
    assert logger.collected == []
    assert [type(u.exc_value) for u in reported] == [KeyError, KeyError]
    # CPython passes the context as the hook's `object`, PyPy folds it into `err_msg`.
    assert logger.name in f"{reported[0].object} {reported[0].err_msg}"
    # Nothing leaks into later, unrelated calls.
    assert int("5") == 5
    probe.emit(logger.target, "Info", "kept")
    assert [r.getMessage() for r in logger.collected] == ["kept"]


def test_pending_exception_is_kept_by_a_successful_forward(logger):
    with pytest.raises(ValueError, match="^pending$"):
        probe.emit_with_pending_error(logger.target, "while an exception is pending")
    assert [r.getMessage() for r in logger.collected] == ["while an exception is pending"]


def test_module_reset_function():
    assert _vorla_rs.reset_rust_log_filter() is None
    assert _vorla_rs.reset_rust_log_filter() is None
    assert _vorla_rs.reset_rust_log_filter.__text_signature__ == "()"
    assert "reconfiguring Python logging" in _vorla_rs.reset_rust_log_filter.__doc__


EXIT_WHILE_LOGGING = """
    import logging, sys, threading
    import _vorla_log_probe as probe
    logging.basicConfig(level=logging.INFO, stream=open(__import__("os").devnull, "w"))
    seen = threading.Event()
    class Seen(logging.Handler):
        def emit(self, record):
            seen.set()
    logging.getLogger("exiting").addHandler(Seen())
    probe.start_background_logging("exiting::worker", threads=8)
    assert seen.wait(120)
    {ending}
"""


@pytest.mark.parametrize("ending,code", [
    ("pass", 0),
    ("sys.exit(3)", 3),
    ("raise SystemError('unhandled')", 1),
])
def test_exit_while_native_threads_log(ending, code):
    # The race with finalisation is not hit on every run: a few runs each.
    for _ in range(4):
        done = run_python(EXIT_WHILE_LOGGING.format(ending=ending))
        assert done.returncode == code, done.stderr
        assert "Fatal" not in done.stderr and "terminate" not in done.stderr, done.stderr


def test_import_retried_after_a_failed_import_reuses_the_bridge():
    done = run_python("""
        import logging, sys
        sys.vorla_log_probe_fail_once = True
        try:
            import _vorla_log_probe
        except RuntimeError as e:
            assert str(e) == "import failed on purpose", e
        else:
            raise AssertionError("the first import should fail")
        import _vorla_log_probe as probe
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record.getMessage())
        logging.getLogger("retried").addHandler(Keep())
        logging.getLogger("retried").setLevel(logging.INFO)
        probe.emit("retried", "Info", "after the retry")
        assert records == ["after the retry"], records
    """)
    assert done.returncode == 0, done.stderr


def test_import_fails_cleanly_without_logging():
    done = run_python("""
        import sys
        sys.modules["logging"] = None
        try:
            import _vorla_rs
        except BaseException as e:
            print(type(e).__name__, e)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("PanicException Failed to initialize python logging")
