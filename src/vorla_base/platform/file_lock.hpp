// The lock file that processes changing the tool store take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "vorla_base/result.hpp"

namespace vorla_base::platform {

// An exclusive lock that processes take on the same lock file (flock on
// POSIX, LockFileEx on Windows); waiting blocks until the holder lets go.
// The system releases it when its holder ends, so a killed process never
// leaves it taken. The file is created when missing and never removed: a
// removal would let a waiting process lock a file no longer at that path.
// On a POSIX file system that cannot lock, the file is opened but not locked.
class FileLock {
 public:
  static Result<FileLock, std::error_code> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;  // file descriptor or HANDLE; kClosed when moved from
  static constexpr std::intptr_t kClosed = -1;
};

}  // namespace vorla_base::platform
