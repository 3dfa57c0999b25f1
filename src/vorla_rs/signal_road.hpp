// Where the module runs the signal handlers of its interpreter's own way:
// a waiting execution (execute/interrupt.cpp) and a configuration whose
// layers are read (config/vorla_config.cpp). Each interpreter's road is a
// file, signal_cpython.cpp and signal_pypy.cpp, and
// src/vorla_rs/CMakeLists.txt gives each module the one of its interpreter.
#pragma once

#include "vorla_rs/road.hpp"

namespace vorla_rs::road {

// With the interpreter lock held: runs the signal handlers that are due
// (on the main thread; elsewhere there are none). False, with the exception
// set, where one raised.
bool run_signal_handlers();

}  // namespace vorla_rs::road
