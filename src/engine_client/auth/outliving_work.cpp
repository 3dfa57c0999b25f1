#include "engine_client/auth/outliving_work.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "vorla_base/platform/process.hpp"

namespace engine_client::auth {

using vorla_base::WaitClock;

namespace {

// Set once the program's end has begun (Running::ending_ says by which
// thread), and whether this thread made a call before that.
std::atomic<bool> program_ending{false};
thread_local bool called_before_the_end = false;

// The work that runs. Never destroyed: a detached thread may end while the
// process exits.
class Running {
 public:
  static Running& get() {
    alignas(Running) static std::byte storage[sizeof(Running)];
    static Running& running = *::new (static_cast<void*>(storage)) Running();
    return running;
  }

  // No id once the program's end has begun in another thread, for a
  // thread that was calling before.
  std::optional<std::uint64_t> add(std::string what, WaitClock::time_point bound) {
    std::lock_guard lock(mutex_);
    if (ending_ && *ending_ != std::this_thread::get_id() && called_before_the_end) {
      return std::nullopt;
    }
    entries_.push_back({++last_id_, {std::move(what), bound}});
    return last_id_;
  }

  void end_for_other_threads() {
    std::lock_guard lock(mutex_);
    ending_ = std::this_thread::get_id();
    program_ending.store(true);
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
    r.ending_.reset();
    program_ending.store(false);
    r.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t last_id_ = 0;
  std::optional<std::thread::id> ending_;  // the thread that ends the program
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

bool start_outliving(const std::function<void()>& work, std::string what,
                     WaitClock::time_point bound) {
  const std::optional<std::uint64_t> listed = Running::get().add(std::move(what), bound);
  if (!listed) return false;
  const std::uint64_t id = *listed;
  try {
    std::thread([work, id] {
      const Unlist unlist(id);
      try {
        work();
      } catch (...) {
        // Nobody to tell: the work reports its own failures.
      }
    }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread (std::system_error) or no memory for its copy of `work`.
    Running::get().remove(id);
  }
  work();
  return true;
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

void end_outliving_work_in_other_threads() {
  Running::get().end_for_other_threads();
}

void note_call_in_this_thread() noexcept {
  if (!program_ending.load()) called_before_the_end = true;
}

}  // namespace engine_client::auth
