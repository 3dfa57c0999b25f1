// Where a waiting execution runs the signal handlers of its interpreter's
// own way. Each interpreter's road is a file, interrupt_cpython.cpp and
// interrupt_pypy.cpp, and src/vorla_rs/CMakeLists.txt gives each module the
// one of its interpreter; everything else is common (interrupt.cpp).
#pragma once

#include "vorla_rs/road.hpp"

namespace vorla_rs::road {

// With the interpreter lock held, on the main thread: runs the signal
// handlers that are due. False, with the exception set, where one raised.
bool run_signal_handlers();

}  // namespace vorla_rs::road
