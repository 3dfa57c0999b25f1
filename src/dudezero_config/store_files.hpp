// Whole-file reads and atomic replacement for the tool's files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dudezero_config/error.hpp"

namespace dudezero_config {

// The file's text; it must be UTF-8 and at most kSettingsFileLimit bytes.
// Failure: Io "{context_prefix}{path}"; text that is not UTF-8 names the
// line and column of its first fault.
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::string_view context_prefix);

// Replaces `path` with `data` so that a reader (or a crash) sees either the
// old file or the whole new one: the bytes go to a new owner-only file
// ".tmp" + 6 random characters in the same folder, which is flushed and then
// moved over `path`. The temporary file is removed on every failure; after a
// success, temporary files of earlier interrupted writes in that folder (older
// than a minute, so not a write still under way) are removed too. Errors
// (all Io): "failed to create temp file in {folder}", "failed to write temp
// file for {path}", "failed to sync temp file for {path}", "failed to persist
// temp file to {path}".
Result<void> atomic_write(const std::filesystem::path& path, std::string_view data);

namespace testing {
// Test-only: the `n`th atomic_write from now (1 = the next) fails as if the
// disk refused the bytes; 0 switches the failure off. Process-wide.
void fail_nth_atomic_write(int n);
}  // namespace testing

}  // namespace dudezero_config
