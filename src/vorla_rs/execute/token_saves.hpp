// At the interpreter's exit, the token refreshes that went on past their
// calls (engine_client::auth::start_outliving) are given the time their own
// limit leaves them to answer and save the rotated tokens, while their
// records can still reach Python logging; a Warn record says so first.
// PyPy runs no atexit function when an unhandled KeyboardInterrupt ends the
// program, so there the same wait follows sys.excepthook.
#pragma once

namespace vorla_rs {

// Registers the atexit hook (and, on PyPy, puts the excepthook in front of
// sys.excepthook); the interpreter lock is held. Called after the log
// bridge's own hook is registered, so that it runs before forwarding stops
// (atexit runs the last registered first).
void register_token_save_wait();

}  // namespace vorla_rs
