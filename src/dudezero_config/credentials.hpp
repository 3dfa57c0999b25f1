// The command-line tool's per-context credentials files:
//   <dir>/credentials/<context>    one Credentials document per context
//   <dir>/credentials              (a file) the old single-file layout,
//                                  migrated on the first load that sees it
//
//   auto creds = load_credentials_from(dir, "prod");   // migrates first
//   if (!creds) fail(creds.error().to_string());
//   if (*creds && !is_expired(**creds)) use((*creds)->access_token);
//   ...
//   (void)save_credentials_to(dir, "prod", refreshed);  // atomic
//
// A context name becomes a file name unchanged, so these names are refused
// (Message "invalid context name …"):
// - everywhere: empty, ".", "..", names holding "/", "\" or NUL, and names
//   starting with a drive prefix such as "C:";
// - on Windows also: a ":" anywhere (a stream of another file), the
//   characters < > " | ? * and control characters, a trailing dot or blank
//   (which Windows drops), and device names such as CON, NUL, COM1 or
//   LPT1.txt in any letter case.
// Other names on POSIX stay allowed, since the tool's files may use them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dudezero_config/error.hpp"
#include "dudezero_config/store_files.hpp"
#include "dudezero_config/types.hpp"

namespace dudezero_config {

// Migrates the old layout if present, then reads <dir>/credentials/<context>.
// No file (or no metadata): nothing. Errors: those of the migration; Io
// "failed to read {path}"; YamlRead "failed to parse {path}"; Message for a
// refused context name.
Result<std::optional<Credentials>> load_credentials_from(const std::filesystem::path& dir,
                                                         std::string_view context);

// A context's credentials with the text of the file they were read from.
struct StoredCredentials {
  Credentials credentials;
  std::string text;
};

// load_credentials_from, keeping the file's text for save_credentials_over.
Result<std::optional<StoredCredentials>> load_stored_credentials(
    const std::filesystem::path& dir, std::string_view context);

// Writes the context's file atomically (owner-only on POSIX; on Windows
// with the folder's rights), creating the folder when
// needed; no migration. Errors: those of ensure_credentials_dir and
// atomic_write; YamlWrite "failed to serialize credentials"; Message for a
// refused context name.
Result<void> save_credentials_to(const std::filesystem::path& dir, std::string_view context,
                                 const Credentials& credentials);

// Moves the old single file's contexts into per-context files, once, so
// that a process killed at any step loses nothing: the contexts are written
// into a folder beside the old file, and only when all are on disk does the
// old file go and the folder take its name (the next load finishes a
// migration stopped between the two). Into a `credentials` folder made
// meanwhile (a login of the tool), only the contexts it lacks move; its
// newer files stay and the older copies are dropped, so none comes back
// after a logout. A context that cannot move keeps its copy in the
// migration's folder, which then holds only such contexts, for a later load
// to try again: it is named in a Warn record written once the lock is
// released, the other contexts go on loading, and a load of that context
// fails with Io "failed to move credentials of context \"{name}\" from
// {folder} to {path}". Processes
// take the lock file `.credentials.lock` in `dir` for it (see below), and
// each looks again once it holds the lock. A failed write leaves the old
// file as it was, for the next load. Contexts whose names cannot be file
// names are not written: each is named in a Warn record, written once the
// lock is released, and the old file is kept for them as
// `credentials.legacy-backup`, which no later load reads, so that a context
// removed after the migration (a logout) stays removed. Errors: Io "failed
// to lock {path}", Io "failed to read legacy credentials {path}", YamlRead
// "failed to parse legacy credentials {path}", Io "failed to remove legacy
// credentials file {path}", Io "failed to create credentials directory
// {path}", Io "failed to read credentials directory {path}", those of
// atomic_write and the writer
// (YamlWrite "failed to serialize credentials for context '{name}'").
//
// The lock file: another process holding it is waited for in short slices
// that ask the thread's interrupt test, up to the call's deadline
// (vorla_base::CallDeadline; a minute outside a call); a wait cut short
// fails as Io "failed to lock {path}: interrupted while waiting for another
// process to release it" or "…: timed out waiting for another process to
// release it". A lock file that cannot be opened (a folder at its path, a
// file the user may not open) is done without, as on a file system that
// cannot lock.
Result<void> migrate_credentials_if_needed(const std::filesystem::path& dir);

// Creates <dir>/credentials with its missing parents (new folders
// owner-only) and returns its path; Io "failed to create credentials
// directory {path}" (also when the old single file is in the way).
Result<std::filesystem::path> ensure_credentials_dir(const std::filesystem::path& dir);

// save_credentials_to, but only over the file that was read: under the
// lock file `.credentials.lock` in `dir`, the context's file must still hold
// `read_text` (none: there must still be no file). Otherwise nothing is
// written and the result is false: a file removed meanwhile (a logout) stays
// removed, and one written meanwhile (a login, another process's refresh)
// keeps its newer credentials. The lock file is taken as for the
// migration, but a wait for it that ends (at the deadline, or interrupted)
// or fails otherwise never stops the save: the credentials may hold a
// refresh token the provider has just rotated, so they are written without
// the lock, and the interrupt test's yes stays for the caller. Errors: those
// of save_credentials_to, Io "failed to read {path}".
Result<bool> save_credentials_over(const std::filesystem::path& dir, std::string_view context,
                                   const Credentials& credentials,
                                   const std::optional<std::string>& read_text);

enum class NameRules { Posix, Windows };

// Whether `name` can be a context's file name under the given system's rules
// (see above); without rules, this system's.
bool is_valid_context_name(std::string_view name, NameRules rules) noexcept;
bool is_valid_context_name(std::string_view name) noexcept;

namespace testing {
// Test-only: the `n`th move of a context from a finished migration's folder
// into an existing `credentials` folder (1 = the next) fails as if the
// system refused it; 0 switches the failure off. Process-wide.
void fail_nth_context_move(int n);
}  // namespace testing

}  // namespace dudezero_config
