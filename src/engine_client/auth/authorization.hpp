// The Authorization value of one engine request, from the first source that
// applies: the per-call override, the configured static token, the OAuth
// provider, the command-line tool's credentials; otherwise none.
#pragma once

#include <optional>
#include <string>

#include "vorla_client/result.hpp"

namespace engine_client {

class VorlaApiClient;

// No value: the request carries no Authorization header. Every value is a
// valid header value; an error text names the source that failed.
vorla_client::Result<std::optional<std::string>> resolve_auth_header(
    const VorlaApiClient& client, const std::optional<std::string>& override_value);

}  // namespace engine_client
