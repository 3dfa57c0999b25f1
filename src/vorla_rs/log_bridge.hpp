// The bridge from the library's log facade to Python `logging`.
//
// A record under the target "_vorla_rs::api_client" goes to the Python logger
// "_vorla_rs.api_client" when that logger is enabled for the record's level
// (Error 40, Warn 30, Info 20, Debug 10; Trace never passes the facade's
// maximum level, Debug). Each logger and its answers to isEnabledFor are
// cached until `reset_rust_log_filter()`.
//
// Records may come from any thread, known to the interpreter or not; each one
// takes the interpreter lock for its forwarding. A thread that diverts its
// records (log::DivertScope) is asked only whether the bridge wants each one;
// whoever it hands them to forwards them.
// Forwarding stops for good once the interpreter runs its atexit hooks, so a
// worker thread that logs while the process exits neither crashes nor hangs
// it. A pending Python exception of the logging thread is kept as it was. A
// KeyboardInterrupt, SystemExit or other non-Exception raised by a handler
// while the thread is inside an execution is kept for that execution to raise
// (KeptInterrupt); any other exception raised by a handler drops the record
// and is reported as unraisable.
#pragma once

#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// Installs the bridge as the facade's sink, with the maximum level Debug. The
// interpreter lock is held. Idempotent: an import retried after a failed one
// reuses the bridge installed by the first. Throws Panic when another sink
// was installed first.
void install_log_bridge(PyObject* logging_module);

// Forgets every cached logger and level answer; does nothing before the
// bridge is installed.
void reset_log_filter();

// The module function `reset_rust_log_filter()`.
extern const bind::FunctionDef kResetRustLogFilter;

}  // namespace vorla_rs
