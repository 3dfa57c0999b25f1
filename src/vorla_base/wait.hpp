// What every wait of ours asks: the calling thread's interrupt test and the
// deadline of the call it serves. A wait (a lock another thread or process
// holds, a pipe's slow writer, another thread's token request) runs in
// slices of kInterruptTestMs, asks the test between them and ends at the
// call's deadline, so Ctrl-C and time limits end it as they end a request.
//
//   vorla_base::InterruptCheck check([&] { return user_pressed_stop(); });
//   vorla_base::CallDeadline limit(vorla_base::instant_after(Clock::now(), 30));
//   auto end = vorla_base::wait_in_slices([&](auto slice) { return m.try_lock_for(slice); },
//                                         vorla_base::CallDeadline::current_or(fallback));
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace vorla_base {

inline constexpr long kInterruptTestMs = 50;

using WaitClock = std::chrono::steady_clock;

// `now` plus `seconds`, saturating at the clock's end (a limit of years is
// "no limit", not an overflow).
inline WaitClock::time_point instant_after(WaitClock::time_point now, std::uint64_t seconds) {
  const auto headroom =
      std::chrono::duration_cast<std::chrono::seconds>(WaitClock::time_point::max() - now).count();
  if (headroom <= 0 || seconds >= static_cast<std::uint64_t>(headroom)) {
    return WaitClock::time_point::max();
  }
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

class InterruptCheck {
 public:
  // Installed for the calling thread while the object lives; an inner check
  // replaces an outer one until it ends.
  explicit InterruptCheck(std::function<bool()> test) : test_(std::move(test)), outer_(current_) {
    current_ = this;
  }
  ~InterruptCheck() { current_ = outer_; }
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

  // Runs the thread's test (false without one); a yes is final for the scope.
  static bool interrupted() {
    InterruptCheck* c = current_;
    if (c == nullptr) return false;
    if (!c->tripped_) c->tripped_ = c->test_();
    return c->tripped_;
  }
  // Whether the thread's test has said yes, without asking it again.
  static bool tripped() noexcept { return current_ != nullptr && current_->tripped_; }

 private:
  std::function<bool()> test_;
  InterruptCheck* outer_;
  bool tripped_ = false;
  static inline thread_local InterruptCheck* current_ = nullptr;
};

// The deadline of the call the thread is serving, for the waits inside it
// that have no limit of their own. An inner scope never extends an outer
// one: the earlier deadline holds.
class CallDeadline {
 public:
  explicit CallDeadline(WaitClock::time_point at) noexcept : outer_(current_) {
    at_ = outer_ != nullptr ? std::min(at, outer_->at_) : at;
    current_ = this;
  }
  ~CallDeadline() { current_ = outer_; }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  static std::optional<WaitClock::time_point> current() noexcept {
    if (current_ == nullptr) return std::nullopt;
    return current_->at_;
  }
  // The call's deadline, or `fallback` outside a call.
  static WaitClock::time_point current_or(WaitClock::time_point fallback) noexcept {
    return current_ != nullptr ? current_->at_ : fallback;
  }

 private:
  WaitClock::time_point at_;
  CallDeadline* outer_;
  static inline thread_local CallDeadline* current_ = nullptr;
};

enum class WaitEnd { Done, Interrupted, TimedOut };

// Calls `try_for(slice)` until it returns true. Each slice lasts at most
// kInterruptTestMs and never runs past `deadline`; the thread's interrupt
// test is asked before each one. `try_for` may return early (a non-blocking
// try that sleeps out its slice itself, or a real timed wait).
template <class TryFor>
WaitEnd wait_in_slices(TryFor&& try_for, WaitClock::time_point deadline) {
  for (;;) {
    if (InterruptCheck::interrupted()) return WaitEnd::Interrupted;
    const WaitClock::time_point now = WaitClock::now();
    if (now >= deadline) return WaitEnd::TimedOut;
    const WaitClock::duration slice =
        std::min<WaitClock::duration>(std::chrono::milliseconds(kInterruptTestMs), deadline - now);
    if (try_for(slice)) return WaitEnd::Done;
  }
}

}  // namespace vorla_base
