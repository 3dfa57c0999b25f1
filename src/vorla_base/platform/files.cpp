// The one platform file for the tool store's file services.
#include "vorla_base/platform/files.hpp"

#include <cerrno>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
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

}  // namespace

std::string too_large_text(std::size_t max_bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string limit = max_bytes != 0 && max_bytes % kMiB == 0
                                ? std::to_string(max_bytes / kMiB) + " MiB"
                                : std::to_string(max_bytes) + " bytes";
  return "the file is larger than the limit of " + limit;
}

#if defined(_WIN32)

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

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

}  // namespace

Result<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_error();
  std::string out;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(next_read_size(out.size(), max_bytes));
    if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr)) return last_error();
    if (got == 0) return out;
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

}  // namespace

Result<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  // Never waits on a pipe or terminal named where a file is expected: the
  // open does not wait for a writer, and a read with nothing to give fails
  // (EAGAIN) instead of waiting. Regular files ignore the flag.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return last_error();
  std::string out;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), next_read_size(out.size(), max_bytes));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(got));
    if (out.size() > max_bytes) return std::make_error_code(std::errc::file_too_large);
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
