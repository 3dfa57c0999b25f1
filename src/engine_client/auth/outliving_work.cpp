#include "engine_client/auth/outliving_work.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "vorla_base/platform/process.hpp"

namespace engine_client::auth {

using vorla_base::WaitClock;

namespace {

// The work that runs. Never destroyed: a detached thread may end while the
// process exits.
class Running {
 public:
  static Running& get() {
    alignas(Running) static std::byte storage[sizeof(Running)];
    static Running& running = *::new (static_cast<void*>(storage)) Running();
    return running;
  }

  std::uint64_t add(std::string what, WaitClock::time_point bound) {
    std::lock_guard lock(mutex_);
    entries_.push_back({++last_id_, {std::move(what), bound}});
    return last_id_;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  }

  std::vector<OutlivingWork> list() {
    std::lock_guard lock(mutex_);
    std::vector<OutlivingWork> works;
    for (const Entry& e : entries_) works.push_back(e.work);
    return works;
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return entries_.empty();
  }

 private:
  struct Entry {
    std::uint64_t id;
    OutlivingWork work;
  };

  Running() { vorla_base::platform::run_around_fork(&prepare, &parent, &child); }

  // The mutex is held across fork(), so the child finds the list whole; the
  // forking thread is the child's only one, and none of the work runs there.
  static void prepare() { get().mutex_.lock(); }
  static void parent() { get().mutex_.unlock(); }
  static void child() {
    Running& r = get();
    r.entries_.clear();
    r.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t last_id_ = 0;
};

// Takes the work off the list when it ends.
class Unlist {
 public:
  explicit Unlist(std::uint64_t id) noexcept : id_(id) {}
  ~Unlist() { Running::get().remove(id_); }
  Unlist(const Unlist&) = delete;
  Unlist& operator=(const Unlist&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace

void start_outliving(const std::function<void()>& work, std::string what,
                     WaitClock::time_point bound) {
  const std::uint64_t id = Running::get().add(std::move(what), bound);
  try {
    std::thread([work, id] {
      const Unlist unlist(id);
      try {
        work();
      } catch (...) {
        // Nobody to tell: the work reports its own failures.
      }
    }).detach();
    return;
  } catch (const std::exception&) {
    // No thread (std::system_error) or no memory for its copy of `work`.
    Running::get().remove(id);
  }
  work();
}

std::vector<OutlivingWork> outliving_work() {
  return Running::get().list();
}

vorla_base::WaitEnd await_outliving_work() {
  const std::vector<OutlivingWork> works = outliving_work();
  if (works.empty()) return vorla_base::WaitEnd::Done;
  WaitClock::time_point bound = WaitClock::time_point::min();
  for (const OutlivingWork& w : works) bound = std::max(bound, w.bound);
  return vorla_base::wait_in_slices(
      [](WaitClock::duration slice) {
        if (Running::get().empty()) return true;
        std::this_thread::sleep_for(slice);
        return Running::get().empty();
      },
      bound);
}

}  // namespace engine_client::auth
