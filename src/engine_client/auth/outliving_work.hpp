// Work that must not end with the call that started it: a refresh-token
// grant, once sent, is taken and rotated by the provider whether or not the
// caller still waits for its answer, so the exchange and the save of what it
// obtained run on a thread of their own, bounded by a limit of their own
// rather than by the call's. The caller waits for it (interruptibly,
// within the call's limit) and may give up; the work goes on.
//
//   start_outliving([job] { job->run(); }, "the token refresh of context 'dev'",
//                   instant_after(WaitClock::now(), timeout));
//   ...
//   end_outliving_work_in_other_threads();  // at the process's exit
//   for (const OutlivingWork& w : outliving_work()) warn(w.what);
//   await_outliving_work();  // before logging stops
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vorla_base/wait.hpp"

namespace engine_client::auth {

// Runs `work` on a thread of its own, listed until it ends as `what`;
// `bound` is when it ends at the latest (the waits at exit need not outlast
// it). Where no thread can be made, runs it on the calling thread. False,
// with nothing run, once the program's end has begun in another thread
// (`end_outliving_work_in_other_threads`) and the calling thread made a
// call before that (`note_call_in_this_thread`).
[[nodiscard]] bool start_outliving(const std::function<void()>& work, std::string what,
                                   vorla_base::WaitClock::time_point bound);

struct OutlivingWork {
  std::string what;
  vorla_base::WaitClock::time_point bound;
};

// The work started in this process that has not ended, oldest first. A
// forked child lists none of its parent's work (it has not the threads).
std::vector<OutlivingWork> outliving_work();

// Waits, in slices that ask the calling thread's interrupt test, until all
// the work started in this process has ended or the latest bound of it has
// passed.
vorla_base::WaitEnd await_outliving_work();

// At the program's end, before its wait: other threads may still be in
// calls, and work they would start once the wait is over would be cut by
// the end of the process (a refresh grant sent, its rotated tokens never
// saved). From now on, of the threads that made calls before, only the
// calling one (whose exit functions still run) starts work; threads that
// exit functions start for calls of their own still do. A forked child
// starts work again.
void end_outliving_work_in_other_threads();

// At the start of each call, in its thread: whether the thread made calls
// before the program's end began.
void note_call_in_this_thread() noexcept;

}  // namespace engine_client::auth
