// The lock file that processes changing the tool store take.
//
//   auto lock = FileLock::acquire(dir / ".lock", CallDeadline::current_or(fallback));
//   if (!lock) fail(lock.error());  // std::errc::interrupted, timed_out, or the system's
//   change_the_folder();            // the lock goes with `lock`
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "vorla_base/result.hpp"
#include "vorla_base/wait.hpp"

namespace vorla_base::platform {

// An exclusive lock that processes take on the same lock file (flock on
// POSIX, LockFileEx on Windows). The system releases it when its holder
// ends, so a killed process never leaves it taken. The file is created when
// missing and never removed: a removal would let a waiting process lock a
// file no longer at that path.
//
// The lock only keeps processes of ours apart; the files it guards are safe
// without it. So where it cannot be had for reasons of the place (the lock
// file cannot be opened: a folder at its path, a file the user may not
// open; a file system that cannot lock), acquire() goes on unlocked.
//
// A child made by fork() does not hold its parent's locks: it closes its
// copies of their descriptors at once, so a lock is free when the parent
// lets go, and the child's copies of the objects then release nothing.
class FileLock {
 public:
  // Takes the lock, first at once, then, while another holder has it, in
  // slices of kInterruptTestMs that ask the thread's interrupt test, up to
  // `deadline`. Errors: std::errc::interrupted, std::errc::timed_out, or
  // the system's error of the lock call.
  static Result<FileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                  WaitClock::time_point deadline);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::intptr_t handle, std::uint64_t forks) : handle_(handle), forks_(forks) {}

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_;  // file descriptor or HANDLE; kClosed when moved from or unlocked
  std::uint64_t forks_;   // forks the process had come through when the file was opened
};

namespace testing {
// Test-only: runs `hook` in each acquire() right after the lock file's open
// (as a fork by another thread may); null switches it off. Process-wide.
void after_lock_file_open(std::function<void()> hook);
}  // namespace testing

}  // namespace vorla_base::platform
