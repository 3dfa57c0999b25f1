// The Python source that runs inside the module: .py files beside the C++
// that runs them, which the build embeds (cmake/embed_python.cmake), so that
// they can be read, linted and tested as Python. The file
// src/vorla_rs/json_values/plain_writer.py is python_sources::plain_writer.
// No Python.h here: the embedded texts are compiled once for every
// interpreter.
#pragma once

#include <span>

namespace vorla_rs {

struct PythonSource {
  const char* path;  // below src/vorla_rs/, the file name in tracebacks
  const char* text;
};

namespace python_sources {

// All four for PyPy's roads.
extern const PythonSource plain_writer;       // json_values/: dicts as JSON text
extern const PythonSource plain_text_reader;  // execute/: answers read by the interpreter
extern const PythonSource run_handlers;       // execute/: runs due signal handlers
extern const PythonSource exit_hook;          // execute/: the exit's wait after sys.excepthook

// Every embedded file, for the tests.
std::span<const PythonSource* const> all() noexcept;

}  // namespace python_sources
}  // namespace vorla_rs
