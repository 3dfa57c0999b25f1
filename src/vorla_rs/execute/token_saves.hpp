// At the interpreter's exit, the token refreshes that went on past their
// calls (engine_client::auth::start_outliving) are given the time their own
// limit leaves them to answer and save the rotated tokens, while their
// records can still reach Python logging; a Warn record says so first.
// PyPy runs no atexit function when an unhandled KeyboardInterrupt ends the
// program, so there the same wait follows sys.excepthook while a refresh
// outlives its call.
#pragma once

namespace vorla_rs {

// Registers the atexit hook; the interpreter lock is held. Called after the
// log bridge's own hook is registered, so that it runs before forwarding
// stops (atexit runs the last registered first).
void register_token_save_wait();

enum class CallEdge { Start, End };

// At an entry point's start and end, the interpreter lock held and inside
// its KeptInterrupt scope: on PyPy, puts the exit's wait after
// sys.excepthook while a call runs or a refresh outlives its call, and takes
// it away when neither does; elsewhere nothing. At the start, an exception
// that placing it raised (a due Ctrl-C) is thrown: the call fails. At the
// end, it is kept (KeptInterrupt) and a pending exception stays pending.
void fit_exit_wait_to_token_saves(CallEdge edge);

}  // namespace vorla_rs
