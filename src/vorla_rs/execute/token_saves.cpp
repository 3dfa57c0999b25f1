#include "vorla_rs/execute/token_saves.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine_client/auth/outliving_work.hpp"
#include "vorla_base/log.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/execute/interrupt.hpp"

namespace vorla_rs {
namespace {

using bind::Args;
using bind::check;
using bind::Ref;
using vorla_base::WaitClock;

constexpr std::string_view kTarget = "_vorla_rs::api_client";

// With the interpreter lock held and `KeptInterrupt` in scope: says what is
// waited for, how long at most and how to give it up, then waits with the
// lock released, Ctrl-C ending it. What is still running then goes on while
// the interpreter ends (its records dropped by the bridge).
void wait_for_token_saves() {
  const WaitClock::time_point now = WaitClock::now();
  for (const engine_client::auth::OutlivingWork& work : engine_client::auth::outliving_work()) {
    const auto left = work.bound > now ? std::chrono::ceil<std::chrono::seconds>(work.bound - now)
                                       : std::chrono::seconds(0);
    vorla_base::log::warn(kTarget, [&] {
      return "The program ends while " + work.what + " goes on: waiting at most " +
             std::to_string(left.count()) +
             " s for it to save the new tokens; Ctrl-C ends the wait and gives up the new tokens";
    });
  }
  KeptInterrupt::WaitTest test;
  bind::ReleaseGil unlocked;
  const vorla_base::InterruptCheck check(std::move(test));
  static_cast<void>(engine_client::auth::await_outliving_work());
}

Ref await_token_saves(Args&) {
  KeptInterrupt kept;
  wait_for_token_saves();
  KeptInterrupt::raise_kept();
  return bind::none();
}

const bind::FunctionDef kAwaitTokenSaves = bind::function<&await_token_saves>(
    "_await_token_saves",
    "_await_token_saves()\n--\n\nWaits for token refreshes still saving (run at exit).");

#if defined(PYPY_VERSION)
// PyPy runs no atexit function when an unhandled KeyboardInterrupt ends the
// program: it prints the traceback through sys.excepthook, then kills itself
// with SIGINT. The hook found at import is called through this one, which
// then waits as the exit would.
bind::Forever replaced_excepthook;

// Whether the interpreter goes on after the hook: an interactive session,
// or one that -i (or PYTHONINSPECT) asked for once the program ends.
bool session_goes_on() {
  if (PySys_GetObject("ps1") != nullptr) return true;
  PyObject* flags = PySys_GetObject("flags");
  if (flags == nullptr) return false;
  for (const char* name : {"interactive", "inspect"}) {
    Ref set = Ref::steal(PyObject_GetAttrString(flags, name));
    if (set && PyObject_IsTrue(set.get()) > 0) return true;
    PyErr_Clear();
  }
  return false;
}

Ref excepthook(Args& a) {
  Ref printed = Ref::steal(
      PyObject_CallFunctionObjArgs(replaced_excepthook.get(), a[0], a[1], a[2], nullptr));
  std::optional<bind::PythonError> failed;
  if (!printed) failed.emplace();
  const bool interrupt = PyType_Check(a[0]) &&
                         PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(a[0]),
                                          reinterpret_cast<PyTypeObject*>(PyExc_KeyboardInterrupt));
  if (interrupt && !session_goes_on()) {
    // A second Ctrl-C ends the wait; the program is ending anyway, so the
    // interrupt it raises is dropped with the scope.
    KeptInterrupt kept;
    wait_for_token_saves();
  }
  if (failed) throw *failed;
  return bind::none();
}

const bind::FunctionDef kExcepthook = bind::function<&excepthook>(
    "_excepthook",
    "_excepthook(type, value, traceback)\n--\n\n"
    "Calls the sys.excepthook found at import; when a KeyboardInterrupt ends the\n"
    "program, then waits for token refreshes still saving.");

void wait_after_the_interrupts_traceback() {
  PyObject* found = PySys_GetObject("excepthook");
  if (found == nullptr || found == Py_None) return;
  Ref hook = bind::new_function(kExcepthook, nullptr);
  replaced_excepthook = bind::Forever(Ref::borrow(found));
  if (PySys_SetObject("excepthook", hook.get()) != 0) throw bind::PythonError();
}
#endif

}  // namespace

void register_token_save_wait() {
  static bool registered = false;  // an import retried after a failed one
  if (registered) return;
  // The list of running work is built on first use: built here, before any
  // thread of the program can start a refresh, since a fork by one thread
  // while another builds it would leave the child's guard of that static
  // taken, and the child's exit would then hang on it.
  static_cast<void>(engine_client::auth::outliving_work());
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref hook = bind::new_function(kAwaitTokenSaves, nullptr);
  check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
#if defined(PYPY_VERSION)
  wait_after_the_interrupts_traceback();
#endif
  registered = true;
}

}  // namespace vorla_rs
