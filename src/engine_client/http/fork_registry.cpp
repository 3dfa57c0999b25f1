#include "engine_client/http/fork_registry.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "vorla_base/platform/process.hpp"

namespace engine_client::http {

namespace {

class ForkRegistry;
ForkRegistry& fork_registry();

// Never destroyed: transports may still be alive while the process exits.
class ForkRegistry {
 public:
  void add(ForkListener* l) {
    std::lock_guard lock(mutex_);
    if (!hooked_) {
      vorla_base::platform::run_around_fork(&prepare, &parent, &child);
      hooked_ = true;
    }
    live_.push_back(l);
  }
  void remove(ForkListener* l) {
    std::lock_guard lock(mutex_);
    std::erase(live_, l);
  }

 private:
  // The list is held across fork(), so the child finds it whole and free.
  static void prepare() { fork_registry().mutex_.lock(); }
  static void parent() { fork_registry().mutex_.unlock(); }
  static void child() {
    ForkRegistry& r = fork_registry();
    for (ForkListener* l : r.live_) l->forget_parent_state();
    r.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<ForkListener*> live_;  // not owned: each listener lists itself
  bool hooked_ = false;
};

ForkRegistry& fork_registry() {
  alignas(ForkRegistry) static std::byte storage[sizeof(ForkRegistry)];
  static ForkRegistry& registry = *::new (static_cast<void*>(storage)) ForkRegistry();
  return registry;
}

}  // namespace

void list_for_fork(ForkListener* listener) {
  fork_registry().add(listener);
}
void unlist_for_fork(ForkListener* listener) {
  fork_registry().remove(listener);
}

}  // namespace engine_client::http
