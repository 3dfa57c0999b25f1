// The one platform file for the lock file.
#include "vorla_base/platform/file_lock.hpp"

#include <cerrno>
#include <functional>
#include <thread>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "vorla_base/platform/process.hpp"
#endif

namespace vorla_base::platform {

namespace fs = std::filesystem;

namespace {

std::function<void()>& open_hook() {
  static std::function<void()> hook;
  return hook;
}

// Waits for the lock after a first try failed: `try_once` answers whether
// it got the lock (or may stop trying); a busy lock is tried again after
// each slice.
template <class TryOnce>
std::error_code wait_for_lock(TryOnce&& try_once, WaitClock::time_point deadline) {
  const WaitEnd end = wait_in_slices(
      [&](WaitClock::duration slice) {
        std::this_thread::sleep_for(slice);
        return try_once();
      },
      deadline);
  if (end == WaitEnd::Interrupted) return std::make_error_code(std::errc::interrupted);
  if (end == WaitEnd::TimedOut) return std::make_error_code(std::errc::timed_out);
  return {};
}

}  // namespace

#if defined(_WIN32)

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<FileLock, std::error_code> FileLock::acquire(const fs::path& path,
                                                    WaitClock::time_point deadline) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A lock file that cannot be opened: go on unlocked.
  if (h == INVALID_HANDLE_VALUE) return FileLock(kClosed, 0);
  if (open_hook()) open_hook()();
  FileLock lock(reinterpret_cast<std::intptr_t>(h), 0);
  DWORD failure = ERROR_SUCCESS;
  // Whether to stop trying: the lock is taken, or failed otherwise than busy.
  const auto try_once = [&] {
    OVERLAPPED first_byte{};
    failure = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &first_byte)
                  ? ERROR_SUCCESS
                  : GetLastError();
    return failure != ERROR_LOCK_VIOLATION;
  };
  if (!try_once()) {
    if (const std::error_code ended = wait_for_lock(try_once, deadline)) return ended;
  }
  if (failure != ERROR_SUCCESS)
    return std::error_code(static_cast<int>(failure), std::system_category());
  return lock;
}

FileLock::~FileLock() {
  if (handle_ == kClosed) return;
  // Closing would release the lock too, but only when the system gets to it.
  OVERLAPPED first_byte{};
  UnlockFileEx(as_handle(handle_), 0, 1, 0, &first_byte);
  CloseHandle(as_handle(handle_));
}

#else

namespace {

// The descriptors of the lock files this process has open. A child made by
// fork() closes its copies at once: the lock belongs to the open file,
// which the child shares, and would stay taken while the child lives. The
// list and a fork exclude each other (a plain mutex: the child releases
// what the parent's thread took, which a read-write lock does not allow),
// but the open() and close() calls run outside the mutex, since on a hung
// network home they may last long and a fork would wait with them:
// - a descriptor is listed after its open() and before it is locked; one
//   that a fork may have copied before it was listed is closed unlocked and
//   opened anew (the child's unlisted copy then never holds a lock);
// - it is unlocked, unlisted, then closed: a child made in between has a
//   copy of an unlocked file, and never closes a number that may be another
//   file's by then.
class OpenLocks {
 public:
  OpenLocks() { (void)run_around_fork(&before_fork, &after_fork_in_parent, &after_fork_in_child); }

  // Never destroyed: a thread may still release a lock while the process
  // exits.
  static OpenLocks& get() {
    alignas(OpenLocks) static unsigned char storage[sizeof(OpenLocks)];
    static OpenLocks& locks = *::new (static_cast<void*>(storage)) OpenLocks;
    return locks;
  }

  struct Opened {
    int fd;               // -1 on failure
    std::uint64_t forks;  // forks the process had come through
  };

  // Opens the lock file and lists its descriptor. When forks keep meeting
  // the open, the last descriptor is listed and used anyway, so that the
  // lock is still taken. A child forked in its window has an unlisted copy
  // that it never closes: while the child lives, that copy can keep the
  // lock taken after this process ends without releasing it (a kill), so
  // other processes wait for it up to their limit, then go on without it;
  // it cannot release this process's lock, nor take one of its own, since
  // the child never locks or unlocks it.
  Opened open(const fs::path& path) {
    for (int attempt = 0;; ++attempt) {
      const std::uint64_t forked_before = forked();
      int fd;
      do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0 && open_hook()) open_hook()();
      {
        const std::lock_guard guard(mutex_);
        if (fd < 0) return {fd, forks_};
        if (forked_ == forked_before || attempt + 1 == kOpenAttempts) {
          fds_.push_back(fd);
          return {fd, forks_};
        }
      }
      ::close(fd);
    }
  }

  // Closes `fd` unless a fork since `forks` has closed it already (its
  // number may be another file's now).
  void close(int fd, std::uint64_t forks) noexcept {
    {
      const std::lock_guard guard(mutex_);
      if (forks != forks_) return;
    }
    // Closing the last descriptor of the open file would release the lock
    // too, but a child made from here on may keep a copy.
    ::flock(fd, LOCK_UN);
    {
      const std::lock_guard guard(mutex_);
      fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    }
    ::close(fd);
  }

 private:
  static constexpr int kOpenAttempts = 8;

  std::uint64_t forked() {
    const std::lock_guard guard(mutex_);
    return forked_;
  }

  static void before_fork() {
    OpenLocks& locks = get();
    locks.mutex_.lock();
    ++locks.forked_;
  }
  static void after_fork_in_parent() { get().mutex_.unlock(); }
  // The forking thread is the child's only thread, and holds the mutex.
  static void after_fork_in_child() {
    OpenLocks& locks = get();
    for (const int fd : locks.fds_) ::close(fd);
    locks.fds_.clear();
    ++locks.forks_;
    locks.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<int> fds_;
  std::uint64_t forks_ = 0;   // forks this process came through as the child
  std::uint64_t forked_ = 0;  // forks made (each copies the descriptors of the moment)
};

}  // namespace

Result<FileLock, std::error_code> FileLock::acquire(const fs::path& path,
                                                    WaitClock::time_point deadline) {
  const auto [fd, forks] = OpenLocks::get().open(path);
  // A lock file that cannot be opened: go on unlocked.
  if (fd < 0) return FileLock(kClosed, forks);
  FileLock lock(fd, forks);
  int failure = 0;
  // Whether to stop trying: the lock is taken, or failed otherwise than busy.
  const auto try_once = [&, fd = fd] {
    failure = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    return failure != EWOULDBLOCK && failure != EINTR;
  };
  if (!try_once()) {
    if (const std::error_code ended = wait_for_lock(try_once, deadline)) return ended;
  }
  // A file system that cannot lock: go on unlocked, as before locks were.
  if (failure == 0 || failure == ENOLCK || failure == EOPNOTSUPP || failure == ENOSYS) return lock;
  return std::error_code(failure, std::generic_category());
}

FileLock::~FileLock() {
  if (handle_ != kClosed) OpenLocks::get().close(static_cast<int>(handle_), forks_);
}

#endif

namespace testing {
void after_lock_file_open(std::function<void()> hook) { open_hook() = std::move(hook); }
}  // namespace testing

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), forks_(other.forks_) {
  other.handle_ = kClosed;
}

}  // namespace vorla_base::platform
