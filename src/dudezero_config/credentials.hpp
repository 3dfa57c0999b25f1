// The command-line tool's per-context credentials files:
//   <dir>/credentials/<context>    one Credentials document per context
//   <dir>/credentials              (a file) the old single-file layout,
//                                  migrated on the first load that sees it
//
//   auto creds = load_credentials_from(dir, "prod");   // migrates first
//   if (!creds) fail(creds.error().to_string());
//   if (*creds && !is_expired(**creds)) use((*creds)->access_token);
//   ...
//   (void)save_credentials_to(dir, "prod", refreshed);  // atomic, owner-only
//
// A context name becomes a file name, so names that could leave the
// folder are refused (Message "invalid context name …"): empty, ".", "..",
// or holding "/", "\", NUL, or a drive prefix such as "C:".
#pragma once

#include <filesystem>
#include <optional>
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

// Writes the context's file atomically (owner-only), creating the folder when
// needed; no migration. Errors: those of ensure_credentials_dir and
// atomic_write; YamlWrite "failed to serialize credentials"; Message for a
// refused context name.
Result<void> save_credentials_to(const std::filesystem::path& dir, std::string_view context,
                                 const Credentials& credentials);

// Moves the old single file's contexts into per-context files. Nothing is
// lost on failure: the old file is first renamed to a backup beside it
// (`credentials.legacy-backup`), which is removed only once every context is
// written; a later call finishes an interrupted migration from the backup,
// writing only the contexts that have no file yet. Errors: Io "failed to read
// legacy credentials {path}", YamlRead "failed to parse legacy credentials
// {path}", Io "failed to remove legacy credentials file {path}", and those of
// ensure_credentials_dir, atomic_write and the writer (YamlWrite "failed to
// serialize credentials for context '{name}'").
Result<void> migrate_credentials_if_needed(const std::filesystem::path& dir);

// Creates <dir>/credentials with its missing parents (new folders
// owner-only) and returns its path; Io "failed to create credentials
// directory {path}" (also when the old single file is in the way).
Result<std::filesystem::path> ensure_credentials_dir(const std::filesystem::path& dir);

// Whether `name` can be a context's file name (see above).
bool is_valid_context_name(std::string_view name) noexcept;

}  // namespace dudezero_config
