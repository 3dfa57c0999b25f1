// The connections one transport keeps between requests: pooled multi
// handles, each holding the connections of its past exchanges, leased to
// one exchange at a time and closed once idle past a limit; and the share
// that holds name lookups and TLS sessions for all of them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_client/http/curl_handles.hpp"

namespace engine_client::http {

// A multi handle with its connections, and the easy handle of its last
// exchange where that exchange left nothing behind (else none: the next
// exchange makes one).
struct Pooled {
  MultiHandle multi;
  EasyHandle easy;  // goes first
};

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Fails only for want of memory (std::bad_alloc).
  static std::unique_ptr<ConnectionPool> make(Clock::duration idle_limit);

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() = default;

  CURLSH* share() const noexcept { return share_.get(); }

  // The handles the calling thread returned last, else the most recently
  // returned ones, else a new multi handle alone (none when it cannot be
  // made).
  Pooled take();
  // Keeps the handles for the next request, the live connections with them;
  // the easy handle, out of the multi handle, has its options reset.
  void give_back(Pooled entry);

 private:
  explicit ConnectionPool(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

  struct Idle {
    Pooled entry;
    Clock::time_point since;
    std::thread::id returned_by;
  };
  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;
  static constexpr std::size_t kMaxIdleHandles = 64;

  std::vector<Pooled> take_expired();
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void unlock(CURL*, curl_lock_data data, void* pool);
  static std::size_t slot(curl_lock_data data);

  const Clock::duration idle_limit_;
  std::array<std::mutex, kLockSlots> share_locks_;
  // Declared before the idle handles, which go first.
  ShareHandle share_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first
};

// A pooled handle for one exchange, handed back on destruction unless
// discarded. `slot` is the owner's pool, which a fork() may replace while
// the lease lives.
class Lease {
 public:
  explicit Lease(const std::unique_ptr<ConnectionPool>& slot);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  ConnectionPool* pool() const noexcept { return pool_; }

  Pooled entry;
  bool discard = false;    // the connections go
  bool keep_easy = false;  // the easy handle is handed back with them

 private:
  const std::unique_ptr<ConnectionPool>& slot_;
  ConnectionPool* pool_;
};

}  // namespace engine_client::http
