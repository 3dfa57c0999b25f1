// The connections one transport keeps between requests: pooled multi
// handles, each holding the connections of its past exchanges, leased to
// one exchange at a time and closed once idle past a limit; and the share
// that holds name lookups and TLS sessions for all of them. No easy handle
// is pooled: each exchange makes its own, so that nothing libcurl noted of
// one request (such as a refused stream) changes the next.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "engine_client/http/curl_handles.hpp"

namespace engine_client::http {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Fails only for want of memory (std::bad_alloc).
  static std::unique_ptr<ConnectionPool> make(Clock::duration idle_limit);

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() = default;

  CURLSH* share() const noexcept { return share_.get(); }

  // The most recently returned handle, or a new one (empty when none can be
  // made).
  MultiHandle take();
  // Keeps the handle for the next request, its live connections with it.
  // No easy handle may be in it.
  void give_back(MultiHandle multi);

 private:
  explicit ConnectionPool(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

  struct Idle {
    MultiHandle multi;
    Clock::time_point since;
  };
  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;
  static constexpr std::size_t kMaxIdleHandles = 64;

  std::vector<MultiHandle> take_expired();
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

  MultiHandle multi;
  bool discard = false;

 private:
  const std::unique_ptr<ConnectionPool>& slot_;
  ConnectionPool* pool_;
};

}  // namespace engine_client::http
