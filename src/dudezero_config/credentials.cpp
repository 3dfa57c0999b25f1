#include "dudezero_config/credentials.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dudezero_config/yaml/records.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/file_lock.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/text_escape.hpp"
#include "vorla_base/wait.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;
namespace platform = vorla_base::platform;
using vorla_base::path_from_utf8;
using vorla_base::path_to_utf8;
namespace ascii = vorla_base::ascii;

namespace {

constexpr std::string_view kBackupName = "credentials.legacy-backup";
constexpr std::string_view kLogTarget = "_vorla_rs::api_client";
// How long a wait for the lock may last outside a call with a time limit of
// its own: far beyond a migration's or a save's moments under the lock, so
// only a stuck holder (a stopped process, a hung network home) meets it.
constexpr std::uint64_t kLockWaitSeconds = 60;
std::atomic<int> moves_until_failure{0};

bool file_is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

Result<void> check_context_name(std::string_view name) {
  if (is_valid_context_name(name)) return {};
  return ConfigError::message("invalid context name " + vorla_base::quoted_text(name) +
                              ": a context name must be a plain file name");
}

// Writes the contexts of `store` in byte order of their names. Names that
// cannot be file names are left out and returned.
Result<std::vector<std::string>> write_contexts(const fs::path& folder,
                                                const CredentialsStore& store) {
  std::vector<std::string> left_out;
  for (const auto& [name, credentials] : store.contexts) {
    if (!is_valid_context_name(name)) {
      left_out.push_back(name);
      continue;
    }
    auto text = yaml::write_credentials(credentials);
    if (!text)
      return ConfigError::yaml_write("failed to serialize credentials for context '" + name + "'",
                                     std::move(text).error());
    if (auto done = atomic_write(folder / path_from_utf8(name), *text); !done)
      return std::move(done).error();
  }
  return left_out;
}

// The migration's folders beside the old file. Contexts are written into
// `partial`, which becomes `complete` once every one is on disk; only then
// does the old file go, and `complete` takes its name. A process killed at
// any step leaves either the old file, whole, or `complete`: the next
// migration starts again from the one or finishes with the other.
struct MigrationPaths {
  explicit MigrationPaths(const fs::path& dir)
      : legacy(dir / "credentials"),
        backup(dir / path_from_utf8(kBackupName)),
        partial(dir / ".credentials.partial"),
        complete(dir / ".credentials.complete"),
        lock(dir / ".credentials.lock") {}
  fs::path legacy, backup, partial, complete, lock;
};

// Whether a migration is to be done or finished. The old file is looked at
// first: while another process migrates, it goes away before `complete`
// takes its name, so a load that finds neither sees the folder in place.
bool migration_pending(const MigrationPaths& paths) {
  return file_is_regular(paths.legacy) || path_exists(paths.complete) ||
         path_exists(paths.partial);
}

// No such path (a path that cannot be looked at is not gone).
bool is_gone(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Takes the store's lock file, waiting for another process at most until
// the call's deadline. Where the lock cannot be had for reasons of the
// place, the result holds nothing and the caller goes on unlocked.
Result<platform::FileLock> take_lock(const fs::path& path) {
  const auto deadline = vorla_base::CallDeadline::current_or(
      vorla_base::instant_after(vorla_base::WaitClock::now(), kLockWaitSeconds));
  auto lock = platform::FileLock::acquire(path, deadline);
  if (lock) return std::move(lock).value();
  const std::error_code ec = lock.error();
  IoError cause = IoError::from(ec);
  if (ec == std::errc::interrupted)
    cause.text = "interrupted while waiting for another process to release it";
  else if (ec == std::errc::timed_out)
    cause.text = "timed out waiting for another process to release it";
  return ConfigError::io("failed to lock " + path_to_utf8(path), std::move(cause));
}

bool forced_move_failure_due() {
  int left = moves_until_failure.load();
  while (left > 0) {
    if (moves_until_failure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// A context that a migration's last step could not put in place: its only
// copy stays in `complete` for a later load, and `error` says why.
struct Unmoved {
  std::string context;
  ConfigError error;
};

// Puts the written contexts in place. When a folder `credentials` appeared
// meanwhile (a login of the tool after an interrupted migration), what it
// holds is newer: only the contexts it lacks are moved into it, and the
// older copies of the others are dropped at once, so that none comes back
// once the user logs out of it. A context that cannot move keeps its copy
// in `complete`, which then holds only such contexts. Each step is one
// rename or removal of one entry, right after the move that judged it, so a
// process killed anywhere (or another one at the same step) leaves entries
// that the next load judges alike; only a kill between a refused move and
// its removal, followed by a logout of that context before any load, could
// bring that copy back. Unmoved contexts are added to `unmoved`; the others
// go on loading.
Result<void> install_complete(const MigrationPaths& paths, std::vector<Unmoved>& unmoved) {
  const std::error_code moved = platform::move_no_replace(paths.complete, paths.legacy);
  if (!moved) return {};
  std::error_code ec;
  if (!fs::is_directory(paths.legacy, ec))
    return ConfigError::io("failed to create credentials directory " + path_to_utf8(paths.legacy),
                           IoError::from(moved));
  std::vector<fs::path> names;
  for (fs::directory_iterator it(paths.complete, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  if (ec)
    return ConfigError::io("failed to read credentials directory " +
                               path_to_utf8(paths.complete),
                           IoError::from(ec));
  bool kept = false;
  for (const fs::path& name : names) {
    const fs::path source = paths.complete / name;
    const fs::path target = paths.legacy / name;
    const std::error_code move = forced_move_failure_due()
                                     ? std::make_error_code(std::errc::io_error)
                                     : platform::move_no_replace(source, target);
    // Moved, here or by another process at the same step.
    if (!move || is_gone(source)) continue;
    // In place already, and newer.
    if (move == std::errc::file_exists && file_is_regular(target)) {
      (void)platform::remove_file(source);
      continue;
    }
    IoError cause = IoError::from(move);
    if (move == std::errc::file_exists) cause.text = "something that is not a file is at that path";
    const std::string context = path_to_utf8(name);
    unmoved.push_back({context, ConfigError::io("failed to move credentials of context " +
                                                    vorla_base::quoted_text(context) + " from " +
                                                    path_to_utf8(paths.complete) + " to " +
                                                    path_to_utf8(target),
                                                std::move(cause))});
    kept = true;
  }
  if (!kept) remove_tree(paths.complete);
  return {};
}

// What a migration leaves behind, for records written once the lock is
// released.
struct Leftovers {
  std::vector<std::string> not_migrated;  // kept in the backup
  std::vector<Unmoved> unmoved;           // kept in `complete`
};

// The migration proper, run by one process at a time.
Result<void> migrate_locked(const MigrationPaths& paths, Leftovers& left) {
  // A killed migration's half-written folder: the old file still holds all.
  remove_tree(paths.partial);
  if (file_is_regular(paths.legacy)) {
    auto text = read_text_file(paths.legacy, "failed to read legacy credentials ");
    if (!text) return std::move(text).error();
    auto store = yaml::read_credentials_store(*text);
    if (!store)
      return ConfigError::yaml_read(
          "failed to parse legacy credentials " + path_to_utf8(paths.legacy),
          store.error().without_quotes());
    // Made from an older text of the old file, which is still the one in force.
    remove_tree(paths.complete);
    if (const auto ec = platform::create_folders(paths.partial))
      return ConfigError::io("failed to create credentials directory " +
                                 path_to_utf8(paths.partial),
                             IoError::from(ec));
    auto left_out = write_contexts(paths.partial, *store);
    if (left_out) {
      if (const auto ec = platform::move_no_replace(paths.partial, paths.complete))
        left_out = ConfigError::io("failed to create credentials directory " +
                                       path_to_utf8(paths.complete),
                                   IoError::from(ec));
    }
    if (!left_out) {
      remove_tree(paths.partial);
      return std::move(left_out).error();
    }
    // The old file goes; it becomes a backup only for the contexts that could
    // not move, and no later load reads it: once the contexts are in place, a
    // context the user then logs out of stays logged out.
    const std::error_code gone = left_out->empty()
                                     ? platform::remove_file(paths.legacy)
                                     : platform::replace_file(paths.legacy, paths.backup);
    // Gone already: a process that does not take the lock moved it; the
    // contexts written from it are put in place all the same.
    if (gone && gone != std::errc::no_such_file_or_directory) {
      remove_tree(paths.complete);
      return ConfigError::io(
          "failed to remove legacy credentials file " + path_to_utf8(paths.legacy),
          IoError::from(gone));
    }
    left.not_migrated = std::move(*left_out);
  }
  if (path_exists(paths.complete)) return install_complete(paths, left.unmoved);
  return {};
}

}  // namespace

namespace {

// CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 (the digits also as the
// superscripts one to three), in any letter case: Windows opens the device
// for such a name in any folder, whatever extension follows.
bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (ascii::equals_ignoring_case(base, device)) return true;
  if (base.size() < 4 || !(ascii::equals_ignoring_case(base.substr(0, 3), "COM") ||
                           ascii::equals_ignoring_case(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

}  // namespace

bool is_valid_context_name(std::string_view name, NameRules rules) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  if (name.size() >= 2 && ascii::is_alpha(name[0]) && name[1] == ':') return false;
  if (rules == NameRules::Posix) return true;
  // Windows: no stream suffix, no character its file names cannot hold, no
  // trailing dot or blank (Windows drops them, so the file would be another).
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_windows_device_name(name);
}

bool is_valid_context_name(std::string_view name) noexcept {
#if defined(_WIN32)
  return is_valid_context_name(name, NameRules::Windows);
#else
  return is_valid_context_name(name, NameRules::Posix);
#endif
}

Result<fs::path> ensure_credentials_dir(const fs::path& dir) {
  const fs::path folder = dir / "credentials";
  if (const auto ec = platform::create_folders(folder))
    return ConfigError::io("failed to create credentials directory " + path_to_utf8(folder),
                           IoError::from(ec));
  // An existing file of that name is not a folder.
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return ConfigError::io("failed to create credentials directory " + path_to_utf8(folder),
                           IoError::from(std::make_error_code(std::errc::file_exists)));
  return folder;
}

namespace {

// The migration, for a load of `loading` or for none. A context left
// unmoved is named in a Warn record, except the one loaded, whose load
// fails with the reason.
Result<void> migrate(const fs::path& dir, std::optional<std::string_view> loading) {
  const MigrationPaths paths(dir);
  if (!migration_pending(paths)) return {};
  Leftovers left;
  auto done = [&]() -> Result<void> {
    auto lock = take_lock(paths.lock);
    if (!lock) return std::move(lock).error();
    // Another process may have done it while this one waited.
    return migrate_locked(paths, left);
  }();
  // Written with the lock released: a handler of the record may load
  // credentials itself, in this process or another.
  for (const std::string& name : left.not_migrated) {
    vorla_base::log::warn(kLogTarget, [&] {
      return "Credentials of context " + vorla_base::quoted_text(name) +
             " were not migrated, since the name cannot be a file name; they are kept in " +
             path_to_utf8(paths.backup);
    });
  }
  std::optional<ConfigError> loaded_unmoved;
  for (Unmoved& u : left.unmoved) {
    if (loading && *loading == u.context) {
      loaded_unmoved = std::move(u.error);
      continue;
    }
    vorla_base::log::warn(kLogTarget, [&] {
      return u.error.to_string() + "; they are kept there until a later load can move them";
    });
  }
  if (done && loaded_unmoved) return std::move(*loaded_unmoved);
  return done;
}

}  // namespace

Result<void> migrate_credentials_if_needed(const fs::path& dir) { return migrate(dir, std::nullopt); }

namespace {

// The text of a context's file; nothing when it has no metadata (most often:
// no such file).
Result<std::optional<std::string>> read_context_file(const fs::path& path) {
  if (!path_exists(path)) return std::optional<std::string>();
  auto text = read_text_file(path, "failed to read ");
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

Result<std::optional<StoredCredentials>> load_stored_credentials(const fs::path& dir,
                                                                 std::string_view context) {
  if (auto migrated = migrate(dir, context); !migrated)
    return std::move(migrated).error();
  if (auto checked = check_context_name(context); !checked) return std::move(checked).error();
  const fs::path path = dir / "credentials" / path_from_utf8(context);
  auto text = read_context_file(path);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<StoredCredentials>();
  // The file holds tokens: its errors give the place, never the text.
  auto credentials = yaml::read_credentials(**text);
  if (!credentials)
    return ConfigError::yaml_read("failed to parse " + path_to_utf8(path),
                                  credentials.error().without_quotes());
  return std::optional<StoredCredentials>(
      StoredCredentials{std::move(credentials).value(), std::move(**text)});
}

Result<std::optional<Credentials>> load_credentials_from(const fs::path& dir,
                                                         std::string_view context) {
  auto stored = load_stored_credentials(dir, context);
  if (!stored) return std::move(stored).error();
  if (!*stored) return std::optional<Credentials>();
  return std::optional<Credentials>(std::move((*stored)->credentials));
}

namespace {

// The serialised credentials and the context's path, after the checks that
// need no file.
Result<std::pair<std::string, fs::path>> prepare_save(const fs::path& dir,
                                                      std::string_view context,
                                                      const Credentials& credentials) {
  if (auto checked = check_context_name(context); !checked) return std::move(checked).error();
  auto text = yaml::write_credentials(credentials);
  if (!text)
    return ConfigError::yaml_write("failed to serialize credentials", std::move(text).error());
  return std::pair(std::move(text).value(), dir / "credentials" / path_from_utf8(context));
}

}  // namespace

Result<void> save_credentials_to(const fs::path& dir, std::string_view context,
                                 const Credentials& credentials) {
  auto prepared = prepare_save(dir, context, credentials);
  if (!prepared) return std::move(prepared).error();
  if (auto folder = ensure_credentials_dir(dir); !folder) return std::move(folder).error();
  return atomic_write(prepared->second, prepared->first);
}

Result<bool> save_credentials_over(const fs::path& dir, std::string_view context,
                                   const Credentials& credentials,
                                   const std::optional<std::string>& read_text) {
  auto prepared = prepare_save(dir, context, credentials);
  if (!prepared) return std::move(prepared).error();
  // Named references, not a structured binding: clang 14 refuses to capture
  // a binding in the lambda below.
  const std::string& text = prepared->first;
  const fs::path& path = prepared->second;
  // A file that was read has its folder; one that is gone with its folder
  // (a logout) must not bring the folder back.
  if (!read_text) {
    if (auto folder = ensure_credentials_dir(dir); !folder) return std::move(folder).error();
  } else if (!path_exists(path)) {
    return false;
  }
  // The tokens may be ones the provider has rotated already, so that the
  // old refresh token is used up: the lock never costs the save. Where it
  // cannot be had (another process holds it past the call's deadline, the
  // wait was interrupted), the compare and the atomic replacement keep the
  // file whole without it; an interrupt test that said yes stays so for the
  // call, which ends for it once the save is written.
  std::optional<ConfigError> unlocked;
  auto saved = [&]() -> Result<bool> {
    auto lock = take_lock(MigrationPaths(dir).lock);
    if (!lock) unlocked = std::move(lock).error();
    auto now = read_context_file(path);
    if (!now) return std::move(now).error();
    if (*now != read_text) return false;
    if (auto done = atomic_write(path, text); !done) return std::move(done).error();
    return true;
  }();
  if (unlocked && saved && *saved) {
    vorla_base::log::debug(kLogTarget, [&] {
      return "Credentials of context " + vorla_base::quoted_text(context) +
             " saved without the lock file: " + unlocked->to_string();
    });
  }
  return saved;
}

namespace testing {
void fail_nth_context_move(int n) { moves_until_failure.store(n < 0 ? 0 : n); }
}  // namespace testing

}  // namespace dudezero_config
