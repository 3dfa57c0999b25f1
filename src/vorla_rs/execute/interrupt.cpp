#include "vorla_rs/execute/interrupt.hpp"

#include <atomic>
#include <utility>

#include "vorla_base/platform/interrupt_signal.hpp"
#include "vorla_base/platform/process.hpp"
#include "vorla_rs/signal_road.hpp"

namespace vorla_rs {
namespace {

struct ThreadState {
  int depth = 0;  // executions this thread is inside
  std::optional<bind::PythonError> kept;
};
thread_local ThreadState state;

}  // namespace

KeptInterrupt::KeptInterrupt() noexcept {
  ++state.depth;
}

KeptInterrupt::~KeptInterrupt() {
  if (--state.depth == 0) state.kept.reset();
}

void KeptInterrupt::raise_kept() {
  if (!state.kept) return;
  bind::PythonError e = std::move(*state.kept);
  state.kept.reset();
  e.restore();
  throw bind::PythonError();
}

bool KeptInterrupt::keep_pending_interrupt() {
  if (state.depth == 0 || !PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_Exception)) return false;
  bind::PythonError e;
  if (!state.kept) state.kept = std::move(e);
  return true;
}

bool KeptInterrupt::kept_here() noexcept {
  return state.kept.has_value();
}

void KeptInterrupt::keep(bind::PythonError e) noexcept {
  if (!state.kept) state.kept = std::move(e);
}

namespace {

// The interpreter's main thread, asked of Python once per process; 0 until
// then. A forked child asks again, since its forking thread is its main one.
std::atomic<unsigned long> main_thread{0};

void forget_main_thread() {
  main_thread.store(0, std::memory_order_relaxed);
}

// Whether the calling thread (lock held) is the interpreter's main thread.
bool on_main_thread() {
  static const bool forks_watched =
      vorla_base::platform::run_around_fork(nullptr, nullptr, &forget_main_thread);
  (void)forks_watched;
  unsigned long main = main_thread.load(std::memory_order_relaxed);
  if (main == 0) {
    bind::Ref threading = bind::check(PyImport_ImportModule("threading"));
    bind::Ref thread = bind::check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    bind::Ref ident = bind::check(PyObject_GetAttrString(thread.get(), "ident"));
    main = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) throw bind::PythonError();
    main_thread.store(main, std::memory_order_relaxed);
  }
  // PyPy declares the ident signed.
  return static_cast<unsigned long>(PyThread_get_thread_ident()) == main;
}

// With the lock held.
void run_signal_handlers() {
  if (road::run_signal_handlers()) return;
  KeptInterrupt::keep(bind::PythonError());
}

}  // namespace

KeptInterrupt::WaitTest::WaitTest() : main_(on_main_thread()), last_(std::chrono::steady_clock::now()) {
  if (main_) run_signal_handlers();
}

bool KeptInterrupt::WaitTest::operator()() {
  if (state.kept) return true;
  if (!main_) return false;
  // The lock may take a while to come back when other threads run Python:
  // the handlers run only so often, or at once after a noted signal.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kSignalPeriod && !vorla_base::platform::interrupt_signal_arrived()) {
    return false;
  }
  last_ = now;
  bind::AcquireGil locked;
  run_signal_handlers();
  return state.kept.has_value();
}

}  // namespace vorla_rs
