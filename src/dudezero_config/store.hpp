// The command-line tool's store directory and its configuration file.
//
//   auto dir = config_dir();                      // <profile>/.dudezero
//   if (!dir) return;                             // no profile folder
//   auto config = load_config_from(*dir);         // absent file: empty config
//   if (!config) return;                          // unreadable or invalid
//   if (const ContextConfig* ctx = config->current(); ctx && ctx->server) use(*ctx->server);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dudezero_config/error.hpp"
#include "dudezero_config/types.hpp"

namespace dudezero_config {

// The folder `.dudezero` in the user's profile folder, whether or not it
// exists; Message "cannot determine home directory" without a profile folder.
Result<std::filesystem::path> config_dir();

// Reads `<dir>/config` afresh (nothing is cached). A path whose metadata
// cannot be read (absent file or folder, no access) gives the empty
// configuration. Errors: Io "failed to read {path}" (a folder, not UTF-8,
// read failure) and YamlRead "failed to parse {path}".
Result<DudezEroConfig> load_config_from(const std::filesystem::path& dir);

// The configuration file's text as one read gave it. A regular file can be
// read again, and each user does; a pipe or device gives its text once, so
// the user that read it keeps this for the next.
struct ConfigText {
  std::filesystem::path dir;
  std::string text;
  bool regular_file = true;
};

// The two halves of load_config_from: the read (nothing for an absent
// file, as there) and the parse of what it gave.
Result<std::optional<ConfigText>> read_config_text(const std::filesystem::path& dir);
Result<DudezEroConfig> parse_config_text(const ConfigText& read);

// The Warn record of a user of the configuration that goes on without it,
// since it could not be read or parsed: "The dudezero configuration was not
// read, so {unused} not used: failed to parse {path}: {why} at line {l}
// column {c}". It never quotes the text read, which may hold a server's
// password or a client secret.
std::string unread_config_warning(const ConfigError& error, std::string_view unused);

// Whether the read failed by its wait (no end of file from a pipe's writer
// in time, or interrupted): the file is there but its text is unknown, so it
// must not be taken as absent or empty.
bool ended_by_wait(const ConfigError& error);

}  // namespace dudezero_config
