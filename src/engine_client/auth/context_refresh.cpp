#include "engine_client/auth/context_refresh.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "dudezero_config/expiry.hpp"
#include "vorla_base/platform/process.hpp"

namespace engine_client::auth {

using dudezero_config::Credentials;
using vorla_base::WaitClock;
using vorla_base::WaitEnd;

bool is_usable(const Credentials& credentials) {
  return !credentials.access_token.empty() && !dudezero_config::is_expired(credentials);
}

namespace {

// Refreshes remembered per context: enough for a chain of rotations whose
// saves all failed; a read older than these has long been served.
constexpr std::size_t kRemembered = 8;

}  // namespace

struct ContextRefresh::Flight {
  struct Sent {
    std::string refresh_token;
    std::uint64_t number;  // `ended` once it had ended
    std::optional<Credentials> renewed;
  };

  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  std::string running_token;
  std::uint64_t ended = 0;
  std::deque<Sent> sent;  // oldest first
  // Tokens another thread was sending when this process (or one it was
  // forked from) was forked. Never forgotten: a few at most, one per fork.
  std::vector<std::string> sent_by_parent;
  // Of those, the ones whose save a wait in this process did not see.
  std::vector<std::string> parent_saves_missed;

  // With `mutex` held.
  void record(std::string token, std::optional<Credentials> renewed) {
    running = false;
    sent.push_back({std::move(token), ++ended, std::move(renewed)});
    if (sent.size() > kRemembered) sent.pop_front();
  }

  // With `mutex` held: the latest refresh that sent `token`.
  const Sent* last_with(const std::string& token) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->refresh_token == token) return &*it;
    }
    return nullptr;
  }
};

namespace {

using Flight = ContextRefresh::Flight;

// Never destroyed: providers may still be alive while the process exits.
class Flights {
 public:
  std::shared_ptr<Flight> of(const ContextRefresh::Key& key) {
    std::lock_guard lock(mutex_);
    if (!hooked_) {
      vorla_base::platform::run_around_fork(&prepare, &parent, &child);
      hooked_ = true;
    }
    std::shared_ptr<Flight>& flight = flights_[key];
    if (!flight) flight = std::make_shared<Flight>();
    return flight;
  }

  static Flights& flights();

 private:
  // Every lock is held across fork(), so the child finds each whole. There
  // a running refresh belongs to a thread the child lacks: its token was
  // sent, and what it obtains only the parent learns (and saves). The child
  // gets new flights: the old ones' condition variables may count waiters
  // that the child lacks, and would never let a notification through.
  static void prepare() {
    Flights& r = flights();
    r.mutex_.lock();
    for (auto& [key, flight] : r.flights_) flight->mutex.lock();
  }
  static void parent() {
    Flights& r = flights();
    for (auto& [key, flight] : r.flights_) flight->mutex.unlock();
    r.mutex_.unlock();
  }
  static void child() {
    Flights& r = flights();
    for (auto& [key, flight] : r.flights_) {
      auto fresh = std::make_shared<Flight>();
      fresh->ended = flight->ended;
      fresh->sent = flight->sent;
      fresh->sent_by_parent = flight->sent_by_parent;
      fresh->parent_saves_missed = flight->parent_saves_missed;
      if (flight->running) fresh->sent_by_parent.push_back(flight->running_token);
      r.retired_.push_back(std::exchange(flight, std::move(fresh)));
    }
    r.mutex_.unlock();
  }
  std::mutex mutex_;
  std::map<ContextRefresh::Key, std::shared_ptr<Flight>> flights_;
  // A forked child's old flights: still locked, never used or destroyed.
  std::vector<std::shared_ptr<Flight>> retired_;
  bool hooked_ = false;
};

Flights& Flights::flights() {
  alignas(Flights) static std::byte storage[sizeof(Flights)];
  static Flights& registry = *::new (static_cast<void*>(storage)) Flights();
  return registry;
}

}  // namespace

ContextRefresh::ContextRefresh(const std::filesystem::path& store_dir, const std::string& context)
    : key_(store_dir.lexically_normal(), context) {
  const std::shared_ptr<Flight> f = flight();
  std::lock_guard lock(f->mutex);
  ended_before_ = f->ended;
}

std::shared_ptr<Flight> ContextRefresh::flight() const {
  return Flights::flights().of(key_);
}

ContextRefresh::~ContextRefresh() {
  try {
    finish(std::nullopt);
  } catch (...) {
    // Only the memory of what was sent can fail; the flight has ended.
  }
}

ContextRefresh::Turn ContextRefresh::take(const std::string& refresh_token,
                                          WaitClock::time_point deadline) {
  for (;;) {
    const std::shared_ptr<Flight> flight_now = flight();
    Flight& f = *flight_now;
    {
      std::lock_guard lock(f.mutex);
      if (!f.running) {
        std::string token = refresh_token;
        // Each step follows a rotation to the token it gave; a bounded walk,
        // however the remembered tokens chain.
        for (std::size_t step = 0; step < kRemembered; ++step) {
          const Flight::Sent* last = f.last_with(token);
          if (last == nullptr) break;
          if (last->number > ended_before_) return Joined{last->renewed};
          // Failed before this thread's read: tried again, as a later
          // request would.
          if (!last->renewed) break;
          if (is_usable(*last->renewed)) return Joined{last->renewed};
          const std::optional<std::string>& next = last->renewed->refresh_token;
          // Not rotated: the provider expects the same token again.
          if (!next || *next == token) break;
          token = *next;
        }
        // This process never learnt how that refresh ended: no record of it.
        if (std::find(f.sent_by_parent.begin(), f.sent_by_parent.end(), token) !=
            f.sent_by_parent.end()) {
          if (std::find(f.parent_saves_missed.begin(), f.parent_saves_missed.end(), token) !=
              f.parent_saves_missed.end()) {
            return Joined{std::nullopt};
          }
          return SentByParent{std::move(token)};
        }
        f.running = true;
        f.running_token = token;
        leading_ = token;
        return Lead{std::move(token)};
      }
    }
    // The lock is never held while the interrupt test is asked.
    const WaitEnd end = vorla_base::wait_in_slices(
        [&](WaitClock::duration slice) {
          std::unique_lock lock(f.mutex);
          return f.changed.wait_for(lock, slice, [&] { return !f.running; });
        },
        deadline);
    if (end != WaitEnd::Done) return end;
  }
}

void ContextRefresh::parents_save_missed(const std::string& refresh_token) {
  const std::shared_ptr<Flight> f = flight();
  std::lock_guard lock(f->mutex);
  if (std::find(f->parent_saves_missed.begin(), f->parent_saves_missed.end(), refresh_token) ==
      f->parent_saves_missed.end()) {
    f->parent_saves_missed.push_back(refresh_token);
  }
}

void ContextRefresh::finish(std::optional<Credentials> renewed) {
  if (!leading_) return;
  std::string token = std::move(*leading_);
  leading_.reset();
  const std::shared_ptr<Flight> f = flight();
  {
    std::lock_guard lock(f->mutex);
    f->record(std::move(token), std::move(renewed));
  }
  f->changed.notify_all();
}

}  // namespace engine_client::auth
