// State behind a lock, across fork(): a child never inherits a lock that a
// thread it lacks holds, and keeps what a free lock guarded.
#include "vorla_base/per_fork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vorla_base {
namespace {

struct Slot {
  std::timed_mutex lock;
  int value = 0;
};

#if !defined(_WIN32)

// In a child of a fork made while another thread held the slot's lock (or
// did not): whether the child can take the lock at once, and the value it
// then finds. Exit code: 10 + value, or 1 when the lock is not free.
int child_finds(PerFork<Slot>& slot, bool held_at_the_fork) {
  slot.get().value = 7;
  std::atomic<bool> holding{false};
  std::atomic<bool> let_go{false};
  std::thread holder;
  if (held_at_the_fork) {
    holder = std::thread([&] {
      const std::lock_guard held(slot.get().lock);
      slot.get().value = 8;  // in the middle of its work at the fork
      holding = true;
      while (!let_go) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
  }
  const pid_t child = ::fork();
  if (child == 0) {
    Slot& s = slot.get();
    const bool free = s.lock.try_lock();
    ::_exit(free ? 10 + s.value : 1);
  }
  let_go = true;
  if (holder.joinable()) holder.join();
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PerFork, AChildGetsAFreshStateWhereTheLockWasHeldAtTheFork) {
  PerFork<Slot> slot;
  EXPECT_EQ(child_finds(slot, true), 10);
  // The parent's state is untouched by the child's renewal.
  EXPECT_EQ(slot.get().value, 8);
}

TEST(PerFork, AChildKeepsAStateWhoseLockWasFree) {
  PerFork<Slot> slot;
  EXPECT_EQ(child_finds(slot, false), 17);
}

#endif

}  // namespace
}  // namespace vorla_base
