#include "vorla_rs/bind/native_memory.hpp"

#if defined(PYPY_VERSION)

#include <algorithm>
#include <chrono>

#include "vorla_rs/bind/error.hpp"
#include "vorla_rs/bind/ref.hpp"

namespace vorla_rs::bind {
namespace {

// gc.collect_step, looked up once; null when this PyPy has none (memory
// pressure alone then).
PyObject* collect_step() {
  static const Forever step = [] {
    Ref gc = Ref::steal(PyImport_ImportModule("gc"));
    Ref fn = gc ? Ref::steal(PyObject_GetAttrString(gc.get(), "collect_step")) : Ref();
    if (!fn) PyErr_Clear();
    return Forever(std::move(fn));
  }();
  return step.get();
}

}  // namespace

void report_native_bytes() noexcept {
  NativeLedger& l = native_ledger;
  // PyPy's PyTraceMalloc_Track is its memory pressure; it never fails.
  PyTraceMalloc_Track(0, 0, l.unreported);
  l.since_step += l.unreported;
  l.unreported = 0;
  if (l.since_step >= l.step_budget) l.step_due = true;
}

void run_collection_step() {
  using Clock = std::chrono::steady_clock;
  // Averages (weight 1/4 per step) of a step's time and of the time between.
  static Clock::time_point last_end = Clock::now();
  static Clock::duration spent_avg{}, between_avg{};
  NativeLedger& l = native_ledger;
  l.step_due = false;
  l.since_step = 0;
  PyObject* step = collect_step();
  if (step == nullptr) return;
  Clock::time_point start = Clock::now();
  check(PyObject_CallNoArgs(step));
  Clock::time_point end = Clock::now();
  spent_avg += ((end - start) - spent_avg) / 4;
  between_avg += ((start - last_end) - between_avg) / 4;
  last_end = end;
  if (spent_avg * 4 > between_avg)
    l.step_budget = std::min(l.step_budget * 2, kMaxStepBudget);
  else if (spent_avg * 10 < between_avg)
    l.step_budget = std::max(l.step_budget / 2, kMinStepBudget);
}

}  // namespace vorla_rs::bind

#endif
