#include "vorla_base/per_fork.hpp"

#include <new>
#include <utility>
#include <vector>

#include "vorla_base/platform/process.hpp"

namespace vorla_base::fork_detail {
namespace {

std::atomic<std::uint64_t> forks{0};

// Never destroyed: states may be asked for while the process exits.
struct Renewals {
  std::mutex mutex;
  std::vector<std::shared_ptr<void>> kept;
};

Renewals& renewals() noexcept {
  alignas(Renewals) static unsigned char storage[sizeof(Renewals)];
  static Renewals& r = *::new (static_cast<void*>(storage)) Renewals;
  return r;
}

void before_fork() { renewals().mutex.lock(); }
void after_fork_in_parent() { renewals().mutex.unlock(); }
void after_fork_in_child() {
  forks.fetch_add(1, std::memory_order_relaxed);
  renewals().mutex.unlock();
}

// Registered when the library is loaded, before any state records a
// generation (a fork before that has nothing to renew).
const bool hooked =
    (renewals(), platform::run_around_fork(&before_fork, &after_fork_in_parent, &after_fork_in_child));

}  // namespace

std::uint64_t generation() noexcept {
  (void)hooked;
  return forks.load(std::memory_order_acquire);
}

std::mutex& renewal_mutex() noexcept { return renewals().mutex; }

void keep_forever(std::shared_ptr<void> state) { renewals().kept.push_back(std::move(state)); }

}  // namespace vorla_base::fork_detail
