// The one platform file for the tool store's file services.
#include "vorla_base/platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "vorla_base/platform/process.hpp"
#include "vorla_base/wait.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace vorla_base::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The bytes to ask for next, `have` read so far: a chunk, but never more
// than one byte past the limit in all.
std::size_t next_read_size(std::size_t have, std::size_t max_bytes) {
  const std::size_t room = max_bytes - have;  // have <= max_bytes
  return room < kReadChunk ? room + 1 : kReadChunk;
}

// When a read of a pipe or device that starts at `start` gives up.
WaitClock::time_point read_deadline(WaitClock::time_point start) {
  return CallDeadline::current_or(instant_after(start, kPipeWaitSeconds));
}

// How a read of a pipe or device that waited for its writer ended.
std::error_code wait_failure(WaitEnd end, WaitClock::time_point start,
                             WaitClock::time_point deadline) {
  if (end == WaitEnd::Interrupted) return std::make_error_code(std::errc::interrupted);
  const WaitClock::duration given = std::max(deadline - start, WaitClock::duration::zero());
  return no_end_of_file_within(std::chrono::duration_cast<std::chrono::milliseconds>(given));
}

// The value of a no_end_of_file_within code: tenths of a second.
class ReadWaitCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vorla_base.read_wait"; }
  std::string message(int tenths) const override {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for
    // a literal + std::string temporary.
    std::string text = "no end of file from its writer within ";
    text += std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
      text += '.';
      text += std::to_string(tenths % 10);
    }
    text += " s";
    return text;
  }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::timed_out;
  }
};

const ReadWaitCategory& read_wait_category() {
  static const ReadWaitCategory category;
  return category;
}

}  // namespace

std::error_code no_end_of_file_within(std::chrono::milliseconds waited) {
  const long long tenths = std::clamp<long long>((waited.count() + 50) / 100, 0,
                                                 std::numeric_limits<int>::max());
  return {static_cast<int>(tenths), read_wait_category()};
}

std::string too_large_text(std::size_t max_bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string limit = max_bytes != 0 && max_bytes % kMiB == 0
                                ? std::to_string(max_bytes / kMiB) + " MiB"
                                : std::to_string(max_bytes) + " bytes";
  return "the file is larger than the limit of " + limit;
}

#if defined(_WIN32)

bool read_cut_by_fork() noexcept { return false; }

namespace {

std::error_code error_of(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

std::error_code last_error() { return error_of(GetLastError()); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The bytes waiting in a pipe, or the error of the peek.
DWORD peek_pipe(HANDLE pipe, DWORD& available) {
  available = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ? ERROR_SUCCESS
                                                                        : GetLastError();
}

// The pipe's writer has closed its end, or its server has disconnected.
bool is_pipe_end(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// A console's or serial port's read waits for input with no way to end it
// from here (no Ctrl-C, no time limit), and neither has an end of file of
// its own. Other character devices, such as NUL, read like files.
bool is_console_or_serial(HANDLE device) {
  DWORD mode = 0;
  COMMPROP properties{};
  return GetConsoleMode(device, &mode) || GetCommProperties(device, &properties);
}

class DeviceCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vorla_base.device"; }
  std::string message(int) const override {
    return "a console or serial device is not read: its read could not be ended by Ctrl-C or "
           "a time limit";
  }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::operation_not_supported;
  }
};

std::error_code device_not_read() {
  static const DeviceCategory category;
  return {1, category};
}

}  // namespace

Result<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  // Opening a named pipe never waits: a pipe with no free instance fails at
  // once (ERROR_PIPE_BUSY).
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_error();
  const DWORD type = GetFileType(file.get());
  if (type == FILE_TYPE_CHAR && is_console_or_serial(file.get())) return device_not_read();
  // A pipe's read would wait for its writer with no way out: only what is
  // waiting in it is read, and the wait for more is in slices.
  const bool pipe = type == FILE_TYPE_PIPE;
  const WaitClock::time_point start = WaitClock::now();
  const WaitClock::time_point deadline = read_deadline(start);
  std::string out;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    auto want = static_cast<DWORD>(next_read_size(out.size(), max_bytes));
    if (pipe) {
      DWORD available = 0;
      DWORD error = ERROR_SUCCESS;
      const WaitEnd end = wait_in_slices(
          [&](WaitClock::duration slice) {
            error = peek_pipe(file.get(), available);
            if (error != ERROR_SUCCESS || available > 0) return true;
            Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            return false;
          },
          deadline);
      if (end != WaitEnd::Done) return wait_failure(end, start, deadline);
      if (is_pipe_end(error)) return out;
      if (error != ERROR_SUCCESS) return error_of(error);
      want = std::min(want, available);
    }
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (is_pipe_end(error)) return out;
      // A message-mode pipe's message longer than the buffer: the rest follows.
      if (error != ERROR_MORE_DATA) return error_of(error);
    }
    if (got == 0 && !pipe) return out;
    out.append(buffer.data(), got);
    if (out.size() > max_bytes) return std::make_error_code(std::errc::file_too_large);
  }
}

std::error_code create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec;
}

std::error_code remove_file(const fs::path& path) {
  if (!DeleteFileW(path.c_str())) return last_error();
  return {};
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused; folders
  // move this way too.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
  }
  return {};
}

Result<NewFile, std::error_code> NewFile::create(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    return std::error_code(static_cast<int>(error), std::system_category());
  }
  return NewFile(path, reinterpret_cast<std::intptr_t>(h));
}

std::error_code NewFile::write_all(std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(data.size() < (1u << 30) ? data.size() : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr)) return last_error();
    data.remove_prefix(written);
  }
  return {};
}

std::error_code NewFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

std::error_code NewFile::move_over(const fs::path& target) {
  close();
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (const auto ec = replace_file(path_, target)) {
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_TEMPORARY);
    return ec;
  }
  return {};
}

void NewFile::close() noexcept {
  if (handle_ == kClosed) return;
  CloseHandle(as_handle(handle_));
  handle_ = kClosed;
}

#else

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Makes a rename in `folder` survive a crash; best effort, since some file
// systems cannot flush a folder.
void sync_folder(const fs::path& folder) {
  const Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

// Reads of pipes and devices under way in this process, and whether one
// was under way in the parent at the fork that made this process.
std::atomic<int> one_time_reads{0};
std::atomic<bool> cut_by_fork{false};

void after_fork_in_child() {
  cut_by_fork.store(one_time_reads.exchange(0) > 0);
}

// Registered when the library is loaded, before any read.
const bool fork_watched = run_around_fork(nullptr, nullptr, &after_fork_in_child);

// Counts a read of a pipe or device while it lasts.
class OneTimeRead {
 public:
  explicit OneTimeRead(bool counted) : counted_(counted) {
    if (counted_) one_time_reads.fetch_add(1);
  }
  ~OneTimeRead() {
    if (counted_) one_time_reads.fetch_sub(1);
  }
  OneTimeRead(const OneTimeRead&) = delete;
  OneTimeRead& operator=(const OneTimeRead&) = delete;

 private:
  bool counted_;
};

// Whether `fd` became readable (data, or its writer's end) within `slice`.
bool poll_readable(int fd, WaitClock::duration slice) {
  pollfd entry{fd, POLLIN, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
  return ::poll(&entry, 1, static_cast<int>(ms)) > 0;  // EINTR: the next slice asks again
}

}  // namespace

bool read_cut_by_fork() noexcept {
  (void)fork_watched;
  return cut_by_fork.load();
}

Result<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: the open of a named pipe does not wait for a writer, and a
  // read with nothing to give returns at once, so that every wait happens
  // below, in slices. Regular files ignore the flag. A terminal named here
  // never becomes the process's own (O_NOCTTY).
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return last_error();
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return last_error();
  const bool named_pipe = S_ISFIFO(info.st_mode);
  const OneTimeRead counted(!S_ISREG(info.st_mode));
  const WaitClock::time_point start = WaitClock::now();
  const WaitClock::time_point deadline = read_deadline(start);
  // Until a writer has shown itself, a pipe's empty read means "no writer
  // yet", not its end. Linux's poll reports nothing for a pipe opened
  // without a writer until one writes or comes and goes, so the wait ends
  // when one does.
  bool writer_seen = false;
  std::string out;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), next_read_size(out.size(), max_bytes));
    if (got > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(got));
      if (out.size() > max_bytes) return std::make_error_code(std::errc::file_too_large);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    if (got == 0 && (!named_pipe || writer_seen || !out.empty())) return out;
    const WaitEnd end = wait_in_slices(
        [&](WaitClock::duration slice) { return poll_readable(file.get(), slice); }, deadline);
    if (end != WaitEnd::Done) return wait_failure(end, start, deadline);
    writer_seen = true;
  }
}

std::error_code create_folders(const fs::path& path) {
  // Parents first; each missing one made owner-only.
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    const int error = errno;
    std::error_code ec;
    if (error == EEXIST && fs::is_directory(*it, ec)) continue;  // made by someone else meanwhile
    return {error, std::generic_category()};
  }
  return {};
}

std::error_code remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  sync_folder(to.parent_path());
  return {};
}

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder(to.parent_path());
    return {};
  }
  if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
  // Other errors than a file system (or kernel) without the flag are final.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
#endif
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_error();
  return replace_file(from, to);
}

Result<NewFile, std::error_code> NewFile::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  return NewFile(path, fd);
}

std::error_code NewFile::write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code NewFile::sync() {
  while (::fsync(static_cast<int>(handle_)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code NewFile::move_over(const fs::path& target) {
  close();
  return replace_file(path_, target);
}

void NewFile::close() noexcept {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

#endif

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = kClosed;
}

NewFile::~NewFile() { close(); }

void NewFile::discard() noexcept {
  close();
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace vorla_base::platform
