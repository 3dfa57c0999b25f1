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

#if defined(PYPY_VERSION)
#include <new>

#include "vorla_base/platform/process.hpp"
#include "vorla_rs/embedded_python.hpp"
#include "vorla_rs/python_source.hpp"
#endif

namespace vorla_rs {
namespace {

using bind::Args;
using bind::check;
using bind::Ref;
using vorla_base::WaitClock;

constexpr std::string_view kTarget = "_vorla_rs::api_client";

// Set once PyPy's excepthook waited at the program's end: the atexit
// function PyPy 3.11 runs afterwards would only say and wait again.
bool waited_at_the_end = false;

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
  if (waited_at_the_end) return bind::none();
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
// program (exit_hook.py). While a call runs (a refresh it starts may go on
// in its thread while the main thread ends) or a refresh outlives its call,
// the hook in sys.excepthook is wrapped by one that then waits as the exit
// would; at the end of a call after which neither is left (or once the
// wrapper ran), the hook it wrapped is put back:
// sys.excepthook is the program's own the rest of the time, and one set
// after the import is wrapped in its turn (code.InteractiveConsole prints
// through its own write() only while sys.excepthook is sys.__excepthook__).
constinit FunctionFromSource wrap_excepthook(python_sources::exit_hook, "wrap");

// The wrapper this module put in sys.excepthook last, and the hook it
// wraps: while the program keeps its hook, every call puts the same wrapper
// back rather than make one (a call on PyPy would pay for a Python call).
bind::NoDestroy<Ref> placed;
bind::NoDestroy<Ref> placed_over;

// The calls in flight in all threads, and in this one; changed with the
// interpreter lock held. A child forked while other threads were in calls
// has only the forking thread, and so only its calls in flight: the
// program's hook is put back once they end.
int calls_in_flight = 0;
thread_local int calls_in_this_thread = 0;

void count_call(int change) {
  calls_in_flight += change;
  calls_in_this_thread += change;
}

void forget_other_threads_calls() {
  calls_in_flight = calls_in_this_thread;
}

bool wrapper_needed() {
  return calls_in_flight > 0 || !engine_client::auth::outliving_work().empty();
}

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

// Puts back the hook `wrapper` wrapped, unless sys.excepthook was replaced
// since.
void take_away(PyObject* wrapper) {
  if (PySys_GetObject("excepthook") != wrapper) return;
  Ref wrapped = *placed && wrapper == placed->get()
                    ? Ref::borrow(placed_over->get())
                    : check(PyObject_GetAttrString(wrapper, "__wrapped__"));
  if (PySys_SetObject("excepthook", wrapped.get()) != 0) throw bind::PythonError();
}

// after(wrapper, kind, at_the_end) of exit_hook.py, once the wrapped hook
// has printed.
Ref after_excepthook(Args& a) {
  const bool interrupt = PyType_Check(a[1]) &&
                         PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(a[1]),
                                          reinterpret_cast<PyTypeObject*>(PyExc_KeyboardInterrupt));
  if (interrupt && !waited_at_the_end && PyObject_IsTrue(a[2]) > 0 && !session_goes_on()) {
    // A second Ctrl-C ends the wait; the program is ending anyway, so the
    // interrupt it raises is dropped with the scope.
    KeptInterrupt kept;
    wait_for_token_saves();
    waited_at_the_end = true;
  }
  if (!wrapper_needed()) take_away(a[0]);
  return bind::none();
}

const bind::FunctionDef kAfterExcepthook = bind::function<&after_excepthook>(
    "_after_excepthook",
    "_after_excepthook(wrapper, kind, at_the_end)\n--\n\n"
    "Run by the stand-in for sys.excepthook once the hook it wraps has printed: when PyPy's\n"
    "top level printed a KeyboardInterrupt, waits for token refreshes still saving.");

void fit_excepthook() {
  PyObject* hook = PySys_GetObject("excepthook");
  const bool ours = *placed && hook == placed->get();
  if (!wrapper_needed()) {
    if (ours) take_away(hook);
    return;
  }
  if (ours || hook == nullptr || hook == Py_None) return;
  if (*placed && hook == placed_over->get()) {
    if (PySys_SetObject("excepthook", placed->get()) != 0) throw bind::PythonError();
    return;
  }
  PyObject* wrap = wrap_excepthook.get();
  if (wrap == nullptr) return;
  Ref after = bind::new_function(kAfterExcepthook, nullptr);
  Ref over = Ref::borrow(hook);
  Ref wrapper = check(PyObject_CallFunctionObjArgs(wrap, hook, after.get(), nullptr));
  if (PySys_SetObject("excepthook", wrapper.get()) != 0) throw bind::PythonError();
  *placed = std::move(wrapper);
  *placed_over = std::move(over);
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
#if defined(PYPY_VERSION)
  static_cast<void>(
      vorla_base::platform::run_around_fork(nullptr, nullptr, &forget_other_threads_calls));
#endif
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref hook = bind::new_function(kAwaitTokenSaves, nullptr);
  check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  registered = true;
}

void fit_exit_wait_to_token_saves(CallEdge edge) {
#if defined(PYPY_VERSION)
  // wrap() runs Python code, and with it the signal handlers that are due:
  // their KeyboardInterrupt must not be lost. Only a lack of memory is
  // dropped (the hook stays as it was).
  const auto fit = [] {
    try {
      fit_excepthook();
    } catch (const bind::PythonError& e) {
      if (!e.is_exactly(PyExc_MemoryError)) throw;
    } catch (const std::bad_alloc&) {
    }
  };
  if (edge == CallEdge::Start) {
    count_call(1);  // first: the wrapper must be placed for this call
    try {
      fit();
    } catch (...) {
      count_call(-1);  // the call fails as if interrupted before it
      throw;
    }
    return;
  }
  count_call(-1);
  try {
    std::optional<bind::PythonError> pending;
    if (PyErr_Occurred() != nullptr) pending.emplace();
    try {
      fit();
    } catch (bind::PythonError& e) {
      // Raised in place of the call's answer or failure, as an interrupt
      // during the call would be.
      KeptInterrupt::keep(std::move(e));
    }
    if (pending) pending->restore();
  } catch (const std::bad_alloc&) {
    // No memory to set the pending exception aside: it stays pending, and
    // the hook as it was.
  }
#else
  static_cast<void>(edge);
#endif
}

}  // namespace vorla_rs
