// The file services of the tool store: whole-file reads, owner-only folder
// creation and the pieces of an atomic replacement. Failures are the
// system's error codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vorla_base/result.hpp"

namespace vorla_base::platform {

// Limits of the files we read: far above real use, low enough that a huge
// file (or /dev/zero) is refused before it takes the memory.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{4} << 20;  // YAML and TOML
inline constexpr std::size_t kTrustFileLimit = std::size_t{64} << 20;    // certificate bundles

// How long a read of a pipe or device waits for its end of file outside a
// call; inside one, the call's deadline (CallDeadline) holds instead.
inline constexpr std::uint64_t kPipeWaitSeconds = 30;

// The whole file's bytes, at most `max_bytes` of them: a longer file fails
// with std::errc::file_too_large, after reading at most one byte past the
// limit (the size the system reports is not trusted: devices and pipes give
// 0). A folder fails (as the system reports reading one).
// A pipe or device is read as slowly as its writer writes, up to its end of
// file: the open never waits for a writer, and the read waits in slices of
// kInterruptTestMs that ask the thread's interrupt test (which ends it with
// std::errc::interrupted) until the deadline (which ends it with
// no_end_of_file_within). A named pipe that no writer has opened yet is
// waited for too. On Windows a console or serial device fails at once (equal
// to std::errc::operation_not_supported, its text says why): its read could
// not be ended. Other character devices there (NUL) are read as files.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                               std::size_t max_bytes);

// Whether this process is a child forked while a thread of its parent was
// reading a pipe or device with read_file: that text cannot be read again,
// since the two processes would share out its bytes. Always false on
// Windows (no fork).
bool read_cut_by_fork() noexcept;

// Why a read of a pipe or device failed at its deadline: equal to
// std::errc::timed_out, its text says how long the read was given ("no end
// of file from its writer within 30 s", "… within 0.3 s").
std::error_code no_end_of_file_within(std::chrono::milliseconds waited);

// Why a read past its limit failed: "the file is larger than the limit of
// 4 MiB" (in bytes when the limit is not whole MiB).
std::string too_large_text(std::size_t max_bytes);

// Creates `path` and its missing parents; an existing folder is fine. New
// folders are owner-only where the system has such modes.
std::error_code create_folders(const std::filesystem::path& path);

std::error_code remove_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file at `to` in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file or folder `from` to `to` unless `to` exists
// (std::errc::file_exists then, and nothing moves). Where the file system
// cannot refuse in the same step, the check comes just before the rename.
std::error_code move_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to);

// A file made by exclusive creation, written, flushed and then moved over
// its target or discarded. Closing is the destructor's; removing the file is
// discard()'s, never implicit.
class NewFile {
 public:
  // Creates `path`, refusing an existing entry (std::errc::file_exists).
  // Owner-only permissions; on Windows marked temporary.
  static Result<NewFile, std::error_code> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Writes all bytes, repeating partial and interrupted writes.
  std::error_code write_all(std::string_view data);
  // Flushes the file's data to the disk.
  std::error_code sync();
  // Closes the file and moves it over `target` in one step; on Windows the
  // temporary mark is cleared first and restored on failure. The folder's
  // entry is flushed too where the system allows. On failure the file
  // stays, for discard().
  std::error_code move_over(const std::filesystem::path& target);
  // Closes and deletes the file.
  void discard() noexcept;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  NewFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void close() noexcept;

  std::filesystem::path path_;
  std::intptr_t handle_;  // file descriptor or HANDLE; kClosed when closed
  static constexpr std::intptr_t kClosed = -1;
};

}  // namespace vorla_base::platform
