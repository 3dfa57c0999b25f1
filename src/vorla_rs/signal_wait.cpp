#include "vorla_rs/signal_wait.hpp"

#include <atomic>

#include "vorla_base/platform/interrupt_signal.hpp"
#include "vorla_base/platform/process.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {
namespace {

// The interpreter's main thread, asked of Python once per process; 0 until
// then. A forked child asks again, since its forking thread is its main one.
std::atomic<unsigned long> main_thread{0};

void forget_main_thread() {
  main_thread.store(0, std::memory_order_relaxed);
}

// Whether the calling thread (lock held) is the interpreter's main thread.
bool is_main_thread() {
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

}  // namespace

SignalCheck::SignalCheck() : main_(is_main_thread()), last_(std::chrono::steady_clock::now()) {}

bool SignalCheck::due() {
  if (!main_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kPeriod && !vorla_base::platform::interrupt_signal_arrived()) return false;
  last_ = now;
  return true;
}

}  // namespace vorla_rs
