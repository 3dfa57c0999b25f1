// State behind a mutex that a thread may hold across long waits (a pipe's
// read, a client's build), kept usable across fork(): a child finds its
// copy of such a mutex held by a thread it does not have, which would never
// let go. Where that is so, the child gets a fresh state instead, as if the
// work under the lock had not been done; a state whose mutex was free at
// the fork is whole, and the child keeps it.
//
//   struct Slot { std::timed_mutex lock; std::optional<Value> value; };
//   PerFork<Slot> slot;
//   Slot& s = slot.get();                 // never waits
//   std::unique_lock held(s.lock, ...);   // only through what get() gave
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vorla_base/platform/files.hpp"

namespace vorla_base {

namespace fork_detail {
// How many forks this process came through as the child.
std::uint64_t generation() noexcept;
// Held across every fork(), so that a child finds it free, and while a
// state is renewed (which never waits).
std::mutex& renewal_mutex() noexcept;
// Keeps a state whose mutex a thread the child lacks holds: it is never
// destroyed (a locked mutex must not be) nor unlocked. With renewal_mutex.
void keep_forever(std::shared_ptr<void> state);
}  // namespace fork_detail

// `State` has a member `lock` (a mutex) that guards the rest of it.
template <class State>
class PerFork {
 public:
  // The state of this process. It lives as long as this object: one that
  // a renewal replaced is kept to the end of the process.
  State& get() {
    const std::uint64_t now = fork_detail::generation();
    // Written only by a renewal, and before it stores the generation.
    if (made_in_.load(std::memory_order_acquire) == now) return *state_;
    return renew(now);
  }

  // Once, after get(): whether the state was renewed while the parent was
  // reading a pipe or device (platform::read_cut_by_fork). Doing that work
  // again would read the pipe a second time, sharing out its bytes with the
  // parent, so the caller fails this once instead, saying why.
  bool take_renewal_mid_read() noexcept { return renewed_mid_read_.exchange(false); }

 private:
  State& renew(std::uint64_t now) {
    const std::lock_guard guard(fork_detail::renewal_mutex());
    if (made_in_.load(std::memory_order_relaxed) != now) {
      // No thread of this process has taken it since the fork: held now
      // means held by a thread of the parent, in the middle of its work.
      std::unique_lock free(state_->lock, std::try_to_lock);
      if (!free.owns_lock()) {
        fork_detail::keep_forever(std::move(state_));
        state_ = std::make_shared<State>();
        renewed_mid_read_.store(platform::read_cut_by_fork());
      }
      made_in_.store(now, std::memory_order_release);
    }
    return *state_;
  }

  std::atomic<std::uint64_t> made_in_{fork_detail::generation()};
  std::atomic<bool> renewed_mid_read_{false};
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorla_base
