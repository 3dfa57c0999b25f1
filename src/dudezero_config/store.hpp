// The command-line tool's store directory and its configuration file.
//
//   auto dir = config_dir();                      // <profile>/.dudezero
//   if (!dir) return;                             // no profile folder
//   auto config = load_config_from(*dir);         // absent file: empty config
//   if (!config) return;                          // unreadable or invalid
//   if (const ContextConfig* ctx = config->current(); ctx && ctx->server) use(*ctx->server);
#pragma once

#include <filesystem>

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

}  // namespace dudezero_config
