/*
 * Keeps one exception per thread beside a count of its open scopes. Log records and signal
 * handlers fill the slot, a waiting request polls it through WaitTest, and raise_kept empties it
 * into Python's error indicator.
 */
#include "vorla_rs/execute/interrupt.hpp"

#include <utility>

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
  // A nested scope, going from 2 to 1, leaves the exception for the outer one.
  if (--state.depth == 0) state.kept.reset();
}

void KeptInterrupt::raise_kept() {
  if (!state.kept) return;
  bind::PythonError e = std::move(*state.kept);
  // A moved-from optional stays engaged, so without this kept_here would still return true.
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

// With the lock held.
void run_signal_handlers() {
  if (road::run_signal_handlers()) return;
  KeptInterrupt::keep(bind::PythonError());
}

}  // namespace

KeptInterrupt::WaitTest::WaitTest() {
  if (signals_.on_main_thread()) run_signal_handlers();
}

bool KeptInterrupt::WaitTest::operator()() {
  if (state.kept) return true;
  // Tested before locking, so polls with nothing due leave the interpreter lock alone.
  if (!signals_.due()) return false;
  bind::AcquireGil locked;
  run_signal_handlers();
  return state.kept.has_value();
}

}  // namespace vorla_rs
