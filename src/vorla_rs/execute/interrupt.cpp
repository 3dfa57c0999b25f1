#include "vorla_rs/execute/interrupt.hpp"

#include <utility>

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

bool KeptInterrupt::check_signals() {
  if (state.kept) return true;
  bind::AcquireGil locked;
  if (PyErr_CheckSignals() != 0) keep(bind::PythonError());
  return state.kept.has_value();
}

bool KeptInterrupt::on_main_thread() {
  // Asked of Python itself, which knows the main thread after a fork too.
  bind::Ref threading = bind::check(PyImport_ImportModule("threading"));
  bind::Ref main = bind::check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  bind::Ref main_id = bind::check(PyObject_GetAttrString(main.get(), "ident"));
  bind::Ref own_id = bind::check(PyObject_CallMethod(threading.get(), "get_ident", nullptr));
  const int same = PyObject_RichCompareBool(main_id.get(), own_id.get(), Py_EQ);
  if (same < 0) throw bind::PythonError();
  return same == 1;
}

KeptInterrupt::Borrowed::Borrowed() noexcept {
  ++state.depth;
}

KeptInterrupt::Borrowed::~Borrowed() {
  --state.depth;
}

std::optional<bind::PythonError> KeptInterrupt::Borrowed::take() noexcept {
  return std::exchange(state.kept, std::nullopt);
}

}  // namespace vorla_rs
