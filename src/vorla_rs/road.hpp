// The interpreters' roads: where the module works differently under CPython
// and PyPy beyond what bind/compat.hpp covers, each interpreter's road is a
// file of its own, NAME_cpython.cpp or NAME_pypy.cpp, beside a header
// NAME_road.hpp that declares its functions in namespace `road`.
// src/vorla_rs/CMakeLists.txt gives each module the files of its
// interpreter; each file checks that it got the right one:
//
//   static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");
#pragma once

#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs::road {

enum class Interpreter { CPython, PyPy };

// The interpreter whose headers this file is compiled with.
inline constexpr Interpreter kInterpreter =
#if defined(PYPY_VERSION)
    Interpreter::PyPy;
#else
    Interpreter::CPython;
#endif

}  // namespace vorla_rs::road
