#include "engine_client/auth/outliving_work.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "vorla_base/platform/process.hpp"

namespace engine_client::auth {

using vorla_base::WaitClock;

namespace {

// Plain atomics rather than a mutex and a condition variable: a forked
// child resets them without meeting a lock or a waiter count of threads it
// lacks.
std::atomic<int> running{0};
std::atomic<WaitClock::rep> latest_bound{WaitClock::time_point::min().time_since_epoch().count()};

void forget_parents_work() {
  running.store(0);
  latest_bound.store(WaitClock::time_point::min().time_since_epoch().count());
}

void note_bound(WaitClock::time_point bound) {
  const WaitClock::rep at = bound.time_since_epoch().count();
  WaitClock::rep seen = latest_bound.load();
  while (seen < at && !latest_bound.compare_exchange_weak(seen, at)) {
  }
}

// Gives back, when the work ends, the count taken before its thread started.
class Uncount {
 public:
  Uncount() = default;
  ~Uncount() { running.fetch_sub(1); }
  Uncount(const Uncount&) = delete;
  Uncount& operator=(const Uncount&) = delete;
};

}  // namespace

void start_outliving(const std::function<void()>& work, WaitClock::time_point bound) {
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    vorla_base::platform::run_around_fork(nullptr, nullptr, &forget_parents_work);
  });
  note_bound(bound);
  running.fetch_add(1);
  try {
    std::thread([work] {
      const Uncount uncount;
      try {
        work();
      } catch (...) {
        // Nobody to tell: the work reports its own failures.
      }
    }).detach();
    return;
  } catch (const std::system_error&) {
    running.fetch_sub(1);
  }
  work();
}

vorla_base::WaitEnd await_outliving_work() {
  const WaitClock::time_point bound{WaitClock::duration{latest_bound.load()}};
  return vorla_base::wait_in_slices(
      [](WaitClock::duration slice) {
        if (running.load() == 0) return true;
        std::this_thread::sleep_for(slice);
        return running.load() == 0;
      },
      bound);
}

}  // namespace engine_client::auth
