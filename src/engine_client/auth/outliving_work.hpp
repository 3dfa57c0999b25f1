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
//   for (const OutlivingWork& w : outliving_work()) warn(w.what);
//   await_outliving_work();  // at the process's exit, before logging stops
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vorla_base/wait.hpp"

namespace engine_client::auth {

// Runs `work` on a thread of its own, listed until it ends as `what`;
// `bound` is when it ends at the latest (the waits at exit need not outlast
// it). Where no thread can be made, runs it on the calling thread.
void start_outliving(const std::function<void()>& work, std::string what,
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

}  // namespace engine_client::auth
