#include "vorla_rs/bind/native_memory.hpp"

#if defined(PYPY_VERSION)

#include <algorithm>
#include <chrono>
#include <utility>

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
  // The current window: the steps' time, the program's time between them,
  // the bytes noted.
  static Clock::time_point last_end{};
  static Clock::duration spent{}, between{};
  static std::size_t bytes = 0;
  static int steps = 0;
  // A trial of a doubled (+1) or halved (-1) budget, the cost per byte of the
  // window before it, and the windows to wait before the next trial.
  static int trial = 0;
  static double cost_before_trial = 0;
  static int trial_pause = 0;
  NativeLedger& l = native_ledger;
  std::size_t noted = l.since_step;
  l.step_due = false;
  l.since_step = 0;
  PyObject* step = collect_step();
  if (step == nullptr) return;
  Clock::time_point start = Clock::now();
  check(PyObject_CallNoArgs(step));
  Clock::time_point end = Clock::now();
  bool first = last_end == Clock::time_point{};
  Clock::time_point previous_end = std::exchange(last_end, end);
  if (first) return;  // the first step opens the first window
  spent += end - start;
  between += start - previous_end;
  bytes += noted;
  if (++steps < kStepsPerWindow) return;
  double share = static_cast<double>(spent.count()) /
                 static_cast<double>(std::max(between.count(), Clock::rep{1}));
  double cost = static_cast<double>((spent + between).count()) /
                static_cast<double>(std::max(bytes, std::size_t{1}));
  spent = between = {};
  bytes = 0;
  steps = 0;
  if (trial_pause > 0) --trial_pause;
  if (trial != 0) {
    // A larger budget must be clearly cheaper; a smaller one only not clearly dearer.
    bool keep = trial > 0 ? cost < cost_before_trial * 0.8 : cost < cost_before_trial * 1.1;
    if (!keep) {
      l.step_budget = trial > 0 ? l.step_budget / 2 : l.step_budget * 2;
      trial_pause = kWindowsBetweenTrials;
    }
    trial = 0;
  } else if (share < 0.1 && l.step_budget > kMinStepBudget) {
    l.step_budget /= 2;
  } else if (trial_pause == 0) {
    if (share > 0.25 && l.step_budget < kMaxStepBudget) {
      trial = 1;
      l.step_budget *= 2;
    } else if (l.step_budget > kMinStepBudget) {
      trial = -1;
      l.step_budget /= 2;
    }
    cost_before_trial = cost;
  }
}

}  // namespace vorla_rs::bind

#endif
