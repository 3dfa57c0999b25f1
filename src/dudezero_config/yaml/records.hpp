// The tool's documents read from and written to YAML text, under the rules of
// document.hpp. Keys are matched byte for byte; unknown keys are skipped
// whatever their values; any non-null scalar is taken as its written text;
// null for an optional field means absent.
#pragma once

#include <string>
#include <string_view>

#include "dudezero_config/error.hpp"
#include "dudezero_config/types.hpp"

namespace dudezero_config::yaml {

// The configuration file. Empty text and a null document give the empty
// configuration.
Result<DudezEroConfig, YamlError> read_config(std::string_view text);

// One context's credentials; `accessToken` is required, so empty text or a
// null document fails.
Result<Credentials, YamlError> read_credentials(std::string_view text);

// The old single credentials file; a missing or null `contexts` (or a null
// document) holds no contexts.
Result<CredentialsStore, YamlError> read_credentials_store(std::string_view text);

// Three lines, always in this order and always present:
//   accessToken: <text>
//   refreshToken: <text or null>
//   expiresAt: <text or null>
// Fails only for texts that are not UTF-8.
Result<std::string, YamlError> write_credentials(const Credentials& credentials);

}  // namespace dudezero_config::yaml
