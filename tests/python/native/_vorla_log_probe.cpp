// Test-only module: starts like _vorla_rs (same start-up and log bridge, its
// own copy of them) and emits log records through the facade from the calling
// thread or from native threads the interpreter does not know.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "probe_module.hpp"
#include "vorla_base/log.hpp"
#include "vorla_rs/log_bridge.hpp"
#include "vorla_rs/module.hpp"

using namespace vorla_rs::bind;
namespace vlog = vorla_base::log;

namespace {

vlog::Level level_named(const std::string& name) {
  static const char* const names[] = {"Off", "Error", "Warn", "Info", "Debug", "Trace"};
  for (std::uint8_t i = 1; i < 6; ++i) {
    if (name == names[i]) return static_cast<vlog::Level>(i);
  }
  throw ValueError("unknown level " + name);
}

Ref emit(Args& a) {
  std::string target = a.get<std::string>(0);
  vlog::Level level = level_named(a.get<std::string>(1));
  vlog::emit(level, target, a.get<std::string>(2));
  return none();
}

// Each of `threads` native threads emits `count` records; the interpreter
// lock is released while they run.
Ref emit_from_threads(Args& a) {
  std::string target = a.get<std::string>(0);
  vlog::Level level = level_named(a.get<std::string>(1));
  std::string message = a.get<std::string>(2);
  auto threads = a.get<std::uint32_t>(3);
  auto count = a.get<std::uint32_t>(4);
  ReleaseGil unlocked;
  std::vector<std::thread> workers;
  for (std::uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::uint32_t i = 0; i < count; ++i) vlog::emit(level, target, message);
    });
  }
  for (auto& w : workers) w.join();
  return none();
}

// Emits a record while ValueError("pending") is the pending exception, then
// raises whatever is pending afterwards.
Ref emit_with_pending_error(Args& a) {
  std::string target = a.get<std::string>(0);
  std::string message = a.get<std::string>(1);
  PyErr_SetString(PyExc_ValueError, "pending");
  vlog::info(target, message);
  if (PyErr_Occurred()) throw PythonError();
  return to_py("the pending exception was lost");
}

// Native threads that log Info records until the process ends.
Ref start_background_logging(Args& a) {
  std::string target = a.get<std::string>(0);
  auto threads = a.get<std::uint32_t>(1);
  for (std::uint32_t t = 0; t < threads; ++t) {
    std::thread([target] {
      for (std::uint64_t i = 0;; ++i) {
        vlog::info(target, [&] { return "background record " + std::to_string(i); });
        std::this_thread::yield();
      }
    }).detach();
  }
  return none();
}

const FunctionDef kEmit =
    function<&emit>("emit", "emit(target, level, message)\n--\n\nEmits one record.");
const FunctionDef kEmitFromThreads = function<&emit_from_threads>(
    "emit_from_threads",
    "emit_from_threads(target, level, message, threads=1, count=1)\n--\n\n"
    "Emits records from native threads.");
const FunctionDef kEmitWithPendingError = function<&emit_with_pending_error>(
    "emit_with_pending_error",
    "emit_with_pending_error(target, message)\n--\n\nEmits while an exception is pending.");
const FunctionDef kStartBackgroundLogging = function<&start_background_logging>(
    "start_background_logging",
    "start_background_logging(target, threads=1)\n--\n\nStarts native threads that log forever.");

// Fails the import once when `sys.vorla_log_probe_fail_once` is true, after
// the log bridge was installed.
void fail_once(Module&) {
  PyObject* flag = PySys_GetObject("vorla_log_probe_fail_once");  // borrowed
  if (flag != nullptr && PyObject_IsTrue(flag) == 1) {
    check(PySys_SetObject("vorla_log_probe_fail_once", Py_False));
    throw RuntimeError("import failed on purpose");
  }
}

const ModuleStep kSteps[] = {
    &vorla_rs::add_version,
    &fail_once,
    &add_function<kEmit>,
    &add_function<kEmitFromThreads>,
    &add_function<kEmitWithPendingError>,
    &add_function<kStartBackgroundLogging>,
    &add_function<vorla_rs::kResetRustLogFilter>,
};

PyModuleDef probe_def = vorla_probe::module_def("_vorla_log_probe", "Log bridge probe.", 0);
Forever probe_module;

}  // namespace

PyMODINIT_FUNC PyInit__vorla_log_probe(void) {
  set_module_name("_vorla_log_probe");
  return vorla_rs::start_module(probe_def, kSteps, probe_module);
}
