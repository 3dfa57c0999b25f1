#include "engine_client/config/client_config.hpp"

#include <utility>

#include "vorla_client/json/read.hpp"

namespace engine_client {

namespace json = vorla_client::json;

namespace {

// A member that may be missing from the table; the target keeps its default.
template <class T>
json::Slot defaulted(std::string_view name, T& target) {
  json::Slot slot = json::field(name, target);
  slot.optional = true;
  return slot;
}

}  // namespace

std::optional<VorlaClientConfig> read_engine_value(const json::Value& engine) {
  // The merged layers are built in code; the readers take a document.
  const json::Document document = json::document_of(engine);
  VorlaClientConfig c;
  auto r = json::read_record(document.root(), "VorlaClientConfig",
                             defaulted("url", c.url),
                             defaulted("timeout_seconds", c.timeout_seconds),
                             json::field("auth_token", c.auth_token),
                             json::field("tenant", c.tenant),
                             json::field("oauth_issuer", c.oauth_issuer),
                             json::field("oauth_authorize_endpoint", c.oauth_authorize_endpoint),
                             json::field("oauth_token_endpoint", c.oauth_token_endpoint),
                             json::field("oauth_client_id", c.oauth_client_id),
                             json::field("oauth_client_secret", c.oauth_client_secret),
                             json::field("oauth_scopes", c.oauth_scopes));
  if (!r) return std::nullopt;
  return c;
}

}  // namespace engine_client
