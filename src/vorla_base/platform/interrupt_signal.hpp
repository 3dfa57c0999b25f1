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
// a handler then, and the choice stays the program's). Call it again after
// a program may have set its own (Python's signal.signal replaces ours): it
// then goes before the new one. Windows: adds a console control handler
// once.
void watch_interrupt_signal() noexcept;

// Whether a signal arrived since the note was last taken.
bool interrupt_signal_arrived() noexcept;

// Clears the note; whether one had arrived.
bool take_interrupt_signal() noexcept;

}  // namespace vorla_base::platform
