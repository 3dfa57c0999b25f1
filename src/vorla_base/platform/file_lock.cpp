// The one platform file for the lock file.
#include "vorla_base/platform/file_lock.hpp"

#include <cerrno>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vorla_base::platform {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<FileLock, std::error_code> FileLock::acquire(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  OVERLAPPED first_byte{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte)) {
    const auto ec = last_error();
    CloseHandle(h);
    return ec;
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

FileLock::~FileLock() {
  if (handle_ == kClosed) return;
  OVERLAPPED first_byte{};
  UnlockFileEx(as_handle(handle_), 0, 1, 0, &first_byte);
  CloseHandle(as_handle(handle_));
}

#else

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

Result<FileLock, std::error_code> FileLock::acquire(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot lock: go on unlocked, as before locks were.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) break;
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  // Closing the last descriptor of the file releases the lock.
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

#endif

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kClosed;
}

}  // namespace vorla_base::platform
