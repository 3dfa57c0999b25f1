#include "engine_client/http/connection_pool.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace engine_client::http {

// Name lookups and TLS sessions are shared; each pooled multi handle keeps
// its own connections, since sharing live connections between threads is
// not safe in every libcurl.
std::unique_ptr<ConnectionPool> ConnectionPool::make(Clock::duration idle_limit) {
  std::unique_ptr<ConnectionPool> pool(new ConnectionPool(idle_limit));
  pool->share_.reset(curl_share_init());
  if (!pool->share_) throw std::bad_alloc();
  CURLSH* share = pool->share_.get();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get());
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return pool;
}

// Handles idle past the limit are closed first, with their connections:
// libcurl's own age limit only keeps it from reusing them, the sockets
// staying open until the handle is used again.
//
// A thread gets back the handles it used last where it can: threads that
// share one client then keep their handles as they would with a client
// each. Handles passed from thread to thread made every exchange grow
// buffers in memory another thread's allocator had handed out, waiting on
// that thread's allocator lock.
Pooled ConnectionPool::take() {
  std::vector<Pooled> expired;
  {
    std::lock_guard lock(mutex_);
    expired = take_expired();
    if (!idle_.empty()) {
      const auto own = std::find_if(idle_.rbegin(), idle_.rend(), [](const Idle& i) {
        return i.returned_by == std::this_thread::get_id();
      });
      // The base of a reverse iterator is one past the element it shows.
      const auto chosen = own != idle_.rend() ? std::prev(own.base()) : std::prev(idle_.end());
      Pooled entry = std::move(chosen->entry);
      idle_.erase(chosen);
      return entry;
    }
  }
  expired.clear();  // closed outside the lock
  return Pooled{MultiHandle(curl_multi_init()), EasyHandle()};
}

void ConnectionPool::give_back(Pooled entry) {
  // Options are set afresh per request.
  if (entry.easy) curl_easy_reset(entry.easy.get());
  std::vector<Pooled> expired;
  std::lock_guard lock(mutex_);
  expired = take_expired();
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back({std::move(entry), Clock::now(), std::this_thread::get_id()});
  }
  // `expired` and a handle the pool has no room for close after the lock
  // goes: locals are destroyed in reverse order of declaration.
}

// Removes the handles idle for at least the limit, oldest first (the order
// they came back in).
std::vector<Pooled> ConnectionPool::take_expired() {
  std::vector<Pooled> out;
  const Clock::time_point cutoff = Clock::now() - idle_limit_;
  std::size_t n = 0;
  while (n < idle_.size() && idle_[n].since <= cutoff) ++n;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(idle_[i].entry));
  idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void ConnectionPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<ConnectionPool*>(pool)->share_locks_[slot(data)].lock();
}
void ConnectionPool::unlock(CURL*, curl_lock_data data, void* pool) {
  static_cast<ConnectionPool*>(pool)->share_locks_[slot(data)].unlock();
}
std::size_t ConnectionPool::slot(curl_lock_data data) {
  const auto i = static_cast<std::size_t>(data);
  return i < kLockSlots ? i : 0;
}

Lease::Lease(const std::unique_ptr<ConnectionPool>& slot) : slot_(slot), pool_(slot.get()) {
  if (pool_ != nullptr) entry = pool_->take();
}

Lease::~Lease() {
  if (!entry.multi) return;
  if (pool_ != slot_.get()) {
    // Taken before a fork() in the forking thread: the parent's, left alone.
    (void)entry.easy.release();
    (void)entry.multi.release();
    return;
  }
  if (!keep_easy) entry.easy.reset();
  if (!discard) pool_->give_back(std::move(entry));
}

}  // namespace engine_client::http
