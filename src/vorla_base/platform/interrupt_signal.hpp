// A note of every interrupt signal the process gets (SIGINT: Ctrl-C in a
// terminal, or sent to the process; Ctrl-C and Ctrl-Break in a Windows
// console), kept where a wait can test it without any interpreter: a
// handler of ours runs before the one in place, which still runs after it.
// For interpreters that act on a signal only at their own check points:
// the note tells a wait that a handler is due now.
//
//   watch_interrupt_signal();            // before each wait
//   ... if (interrupt_signal_arrived()) { take_interrupt_signal(); run the handlers } ...
#pragma once

namespace vorla_base::platform {

// Puts our handler before the one in place, unless it is there already or
// the signal is ignored or left to the system's default (nothing would run
// a handler then, and the choice stays the program's). The handler found the
// first time is taken for the interpreter's own; call this again after a
// program may have set its own (Python's signal.signal replaces ours with
// that same function): ours then goes before it again. A handler of any
// other function (a native library's) is left in place, and with it the
// note: one that chains to what it replaced still runs ours. Callers take
// turns (the interpreter lock). Windows: adds a console control handler
// once.
void watch_interrupt_signal() noexcept;

// Whether a signal arrived since the note was last taken.
bool interrupt_signal_arrived() noexcept;

// Clears the note; whether one had arrived.
bool take_interrupt_signal() noexcept;

}  // namespace vorla_base::platform
