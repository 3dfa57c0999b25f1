// When a wait of ours with the interpreter lock released runs the signal
// handlers: only on the interpreter's main thread (the one thread that runs
// them; other threads never take the lock for them), at most every kPeriod
// while other threads may hold the lock, and at once after a SIGINT that the
// chained handler noted (PyPy runs its own pending handlers only at its own
// check points, which a wait in C++ never reaches).
//
//   SignalCheck signals;                       // lock held
//   ... lock released ...
//   if (signals.due()) { AcquireGil g; road::run_signal_handlers(); }
#pragma once

#include <chrono>

namespace vorla_rs {

class SignalCheck {
 public:
  static constexpr std::chrono::milliseconds kPeriod{40};

  // With the lock held: asks whether this is the main thread.
  SignalCheck();

  bool on_main_thread() const noexcept { return main_; }

  // No lock needed: whether the handlers are due now (never off the main
  // thread); a yes starts the next period.
  bool due();

 private:
  bool main_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vorla_rs
