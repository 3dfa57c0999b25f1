// The native memory behind our objects, as PyPy's collector must see it.
//
//   note_native_bytes(sizeof(Instance<T>) + payload_bytes);  // when an object is made
//   collect_if_due();                 // first thing in an entry point, nothing held yet
//
// CPython frees an object when its last reference goes. PyPy frees one of
// ours only when a collection finds its proxy dead, and its collector counts
// neither the native memory behind the object nor, before the first major
// collection, much at all: it waits for its heap to reach eight nurseries,
// and the nursery is half the largest processor cache (240 MB on a server
// with a large cache). A loop that makes builders and expressions then piled
// up gigabytes of native memory that nothing ever asked to be collected.
//
// So, on PyPy only, the memory of each new object is noted: every
// kReportBatch bytes the collector hears of it as memory pressure, and after
// a budget of bytes the next entry point runs one incremental collection step
// (`gc.collect_step()`, a minor collection plus a slice of the major one),
// which frees the objects that died young and keeps the old ones moving
// towards their major collection. The step runs at the start of a call,
// before the call has taken anything, since the collector may free other
// objects of ours.
//
// The budget starts at kMinStepBudget. Most of a step's cost is the
// collector's work on each object that crossed, and the program itself runs
// slower between larger steps: its garbage waits longer and is colder when
// the step and the next objects touch it (building when/then chains took
// 2.2 ms per MB noted at a 1 MB budget, 4 ms at 8 MB, and the script 40 %
// longer at 8 MB than at 1 MB). Where the program's own heap is large, a
// step's major slice adds a cost per step, which a larger budget spreads.
// So the budget is tried, over windows of kStepsPerWindow steps, by the
// whole time (steps and program) per byte noted: while the steps take more
// than a quarter of it, a doubled budget is tried and kept only if that cost
// falls by a fifth; otherwise a halved one is tried and kept unless the cost
// rises by a tenth (noise leads the budget down, to less garbage); a trial
// that fails waits kWindowsBetweenTrials windows. While the steps take less
// than a tenth, the budget halves. It stays between kMinStepBudget and
// kMaxStepBudget, which bounds the garbage kept resident whatever the steps
// cost. Everything here changes only under the interpreter lock.
#pragma once

#include <cstddef>

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs::bind {

#if defined(PYPY_VERSION)

inline constexpr bool kNoteNativeMemory = true;
inline constexpr std::size_t kReportBatch = std::size_t{1} << 18;
inline constexpr std::size_t kMinStepBudget = std::size_t{1} << 20;
inline constexpr int kStepsPerWindow = 8;
inline constexpr int kWindowsBetweenTrials = 16;
inline constexpr std::size_t kMaxStepBudget = std::size_t{64} << 20;

struct NativeLedger {
  std::size_t unreported = 0;  // noted, not yet told to the collector
  std::size_t since_step = 0;  // told since the last collection step
  std::size_t step_budget = kMinStepBudget;
  bool step_due = false;
};
inline NativeLedger native_ledger;

// Tells the collector of the unreported bytes; marks a step due past the budget.
void report_native_bytes() noexcept;
// Runs the due collection step; throws PythonError when it raised.
void run_collection_step();

inline void note_native_bytes(std::size_t n) noexcept {
  native_ledger.unreported += n;
  if (native_ledger.unreported >= kReportBatch) [[unlikely]]
    report_native_bytes();
}
inline void collect_if_due() {
  if (native_ledger.step_due) [[unlikely]]
    run_collection_step();
}

#else

// CPython frees each object with its last reference: nothing to tell.
inline constexpr bool kNoteNativeMemory = false;
inline void note_native_bytes(std::size_t) noexcept {}
inline void collect_if_due() noexcept {}

#endif

}  // namespace vorla_rs::bind
