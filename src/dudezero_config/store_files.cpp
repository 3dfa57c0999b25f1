/*
 * Reads settings files whole and replaces files by way of a temporary neighbour. A write goes
 * through fixed stages: create a new file in the target's folder, fill it, sync it, move it over
 * the target, then sweep up what older writes left. A failure after creation discards the
 * temporary file, and the error's context names the stage that failed. The one piece of state
 * shared between calls is an atomic countdown with which a test makes a chosen write fail.
 */
#include "dudezero_config/store_files.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "dudezero_config/yaml/utf8.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/platform/system_text.hpp"
#include "vorla_base/random_names.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;
namespace platform = vorla_base::platform;
using vorla_base::path_to_utf8;

namespace {

// Bounds the retries when generated names are already taken, so that `atomic_write` cannot loop
// for ever.
constexpr int kTempNameAttempts = 65'536;
std::atomic<int> writes_until_failure{0};

// ".tmp" and six characters from A-Z, a-z, 0-9.
std::string temp_file_name() {
  const std::string id = vorla_base::gen_rand_id("");  // "@" and 7 characters
  return ".tmp" + id.substr(1, 6);
}

// Takes one from the countdown and is true for the call that brings it to 0. From 2, the first
// call leaves 1 and returns false, the second leaves 0 and returns true.
bool forced_failure_due() {
  int left = writes_until_failure.load();
  while (left > 0) {
    // A failed exchange reloads `left`, so the loop tests the current value again and concurrent
    // writers each use up a separate count.
    if (writes_until_failure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

IoError with_path(std::error_code code, const fs::path& path) {
  return {code, platform::error_text(code) + " at path \"" + path_to_utf8(path) + "\""};
}

// Must accept exactly the shape `temp_file_name` produces, 4 + 6 characters; if the two drift
// apart, leftovers stay behind or other files become candidates for removal.
bool is_temp_file_name(const std::string& name) {
  if (name.size() != 10 || name.compare(0, 4, ".tmp") != 0) return false;
  for (std::size_t i = 4; i < name.size(); ++i) {
    if (!vorla_base::ascii::is_alnum(name[i])) return false;
  }
  return true;
}

// Removes the temporary files that interrupted writes left in `folder`, since
// they may hold tokens. A file written in the last minute may belong to a
// write still under way in another process, and is left to a later call.
void remove_stale_temp_files(const fs::path& folder) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  // A listing error just ends the sweep; it is not reported, as the caller's write has already
  // succeeded.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temp_file_name(path_to_utf8(it->path().filename()))) continue;
    // Separate from `ec`, so that one unreadable entry is skipped without ending the loop.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && written < cutoff) (void)platform::remove_file(it->path());
  }
}

// Why `bytes` are not UTF-8, at the first byte that is not, counted as the
// YAML errors count places. A UTF-16 byte-order mark says what the file is.
std::string not_utf8_text(std::string_view bytes, std::size_t bad) {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  for (std::size_t pos = 0; pos < bad; pos += yaml::decode_utf8(bytes, pos).length) {
    ++column;
    if (bytes[pos] == '\n') {
      ++line;
      column = 1;
    }
  }
  std::string text = "the file is not valid UTF-8 at line " + std::to_string(line) + " column " +
                     std::to_string(column);
  const std::string_view start = bytes.substr(0, 2);
  if (start == "\xFF\xFE" || start == "\xFE\xFF")
    text += ": it begins with a UTF-16 byte-order mark";
  return text;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::string_view context_prefix) {
  const auto context = [&] { return std::string(context_prefix) + path_to_utf8(path); };
  auto bytes = platform::read_file(path, platform::kSettingsFileLimit);
  if (!bytes) {
    const std::error_code code = bytes.error();
    // The size limit gets its own text below, which states the limit.
    if (code != std::errc::file_too_large) return ConfigError::io(context(), IoError::from(code));
    return ConfigError::io(context(),
                           IoError{code, platform::too_large_text(platform::kSettingsFileLimit)});
  }
  if (const std::size_t bad = yaml::find_invalid_utf8(*bytes); bad != std::string_view::npos)
    return ConfigError::io(context(),
                           IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                   not_utf8_text(*bytes, bad)});
  return std::move(bytes).value();
}

Result<void> atomic_write(const fs::path& path, std::string_view data) {
  // A bare file name has an empty parent path; "." stands for the current folder.
  const fs::path given_parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto target = [&] { return path_to_utf8(path); };
  std::error_code ec;
  fs::path parent = fs::absolute(given_parent, ec);
  if (ec) return ConfigError::io("failed to create temp file in " + path_to_utf8(given_parent),
                                 IoError::from(ec));

  std::optional<platform::NewFile> file;
  for (int attempt = 0; attempt < kTempNameAttempts && !file; ++attempt) {
    // In the target's own folder, because a rename can replace a file atomically only within one
    // file system.
    const fs::path candidate = parent / temp_file_name();
    auto created = platform::NewFile::create(candidate);
    if (created) {
      file.emplace(std::move(created).value());
    } else if (created.error() != std::errc::file_exists) {
      return ConfigError::io("failed to create temp file in " + path_to_utf8(given_parent),
                             with_path(created.error(), candidate));
    }
  }
  if (!file)
    return ConfigError::io(
        "failed to create temp file in " + path_to_utf8(given_parent),
        IoError{std::make_error_code(std::errc::file_exists), "too many temporary files exist"});

  // The countdown is consulted only once a temporary file exists, so a call that failed earlier
  // does not use up a count.
  std::error_code failed = forced_failure_due() ? std::make_error_code(std::errc::io_error)
                                                : file->write_all(data);
  if (failed) {
    file->discard();
    return ConfigError::io("failed to write temp file for " + target(),
                           with_path(failed, file->path()));
  }
  // Syncing has to come before the move; otherwise a crash could leave the final name on a file
  // whose bytes never reached the disk.
  if ((failed = file->sync())) {
    file->discard();
    return ConfigError::io("failed to sync temp file for " + target(), IoError::from(failed));
  }
  if ((failed = file->move_over(path))) {
    file->discard();
    return ConfigError::io("failed to persist temp file to " + target(), IoError::from(failed));
  }
  // By now this call's own file has its final name, so the sweep cannot meet it.
  remove_stale_temp_files(parent);
  return {};
}

namespace testing {
// A negative count is stored as 0, which means no forced failure.
void fail_nth_atomic_write(int n) { writes_until_failure.store(n < 0 ? 0 : n); }
}  // namespace testing

}  // namespace dudezero_config
