// The tool-credential provider of an API client: the command-line tool's
// stored credentials of one context, refreshed through OpenID Connect when
// they expire, obtained by a client-credentials grant when that fails, and
// written back to the tool's file unless that file changed since it was read
// (a logout or a login meanwhile wins). Its cache lock is held only while the
// cache is read or stored; file reads, token requests and writes run
// without it. A context is refreshed by one request at a time in the
// process; requests that read the same refresh token wait for that one and
// use what it obtained (ContextRefresh). A refresh-token grant, once sent,
// and the save of what it obtained run to the longer of the call's limit
// and the configuration's on a thread of their own (OutlivingWork): a call
// whose limit or Ctrl-C ends its wait first fails as a call whose refresh
// failed, and the rotated tokens are still saved. In a forked child, a refresh token the parent was
// sending at the fork is not sent: the store is read again for what the
// parent saves, until one such wait ended without a save; later calls then
// go on as after a failed refresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dudezero_config/error.hpp"
#include "dudezero_config/rfc3339.hpp"
#include "dudezero_config/types.hpp"
#include "engine_client/http/http_client.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::auth {

using dudezero_config::ConfigError;
using dudezero_config::Credentials;
using dudezero_config::OidcConfig;

class ContextRefresh;

class DudezeroCredentialProvider {
 public:
  // A cached value is used while more than this remains until its expiry.
  static constexpr std::chrono::seconds kCacheMargin{30};
  // Expiry of a cached value whose credentials give none that reads.
  static constexpr std::chrono::seconds kCacheLifetime{3600};

  DudezeroCredentialProvider(std::string context, std::filesystem::path store_dir,
                             std::optional<OidcConfig> oidc, http::HttpClient client)
      : context_(std::move(context)),
        store_dir_(std::move(store_dir)),
        oidc_(std::move(oidc)),
        client_(std::move(client)) {}

  // The whole Authorization value ("Bearer {}"), or an error text.
  vorla_base::Result<std::string> get_token();

  // Stores `value` with the expiry the credentials give.
  void cache_credentials(const std::string& value, const Credentials& credentials);

  const std::string& context() const noexcept { return context_; }

 private:
  // One look at the store (refreshing, granting or falling back as it
  // says), or, where its refresh token was being refreshed when this
  // process was forked, that token in `sent_by_parent`.
  vorla_base::Result<std::string> from_store(std::optional<std::string>& sent_by_parent);
  // Until the store holds other credentials than `refresh_token`, within
  // the call's limit; an error that says why otherwise.
  vorla_base::Result<void> await_parents_save(const std::string& refresh_token);
  // The refresh-token grant with `refresh_token` and the save of its answer
  // over `read_text`, run past this call (see above) to the longer of the
  // call's limit and the configuration's; `turn` is finished with the
  // outcome. Waited for within the call's limit: the new credentials with
  // the save's outcome, or nothing when the grant failed or the wait ended
  // first (then `goes_on`).
  struct Renewed {
    Credentials credentials;
    dudezero_config::Result<bool> saved;
  };
  struct RefreshOutcome {
    std::optional<Renewed> renewed;
    bool goes_on = false;
  };
  RefreshOutcome refresh_past_call(const std::string& refresh_token,
                                   std::shared_ptr<ContextRefresh> turn,
                                   const std::optional<std::string>& read_text);
  std::string in_context(std::string_view text) const;

  struct CachedValue {
    std::string value;
    dudezero_config::UtcInstant expires;
  };

  std::string context_;
  std::filesystem::path store_dir_;
  std::optional<OidcConfig> oidc_;
  http::HttpClient client_;
  std::mutex mutex_;
  std::optional<CachedValue> cache_;
};

// The tool store's token operations over the client's HTTP client: new
// credentials from a refresh-token grant (keeping the sent refresh token
// when the answer has none) or from a client-credentials grant.
dudezero_config::Result<Credentials> refresh_access_token(const OidcConfig& oidc,
                                                          const http::HttpClient& client,
                                                          const std::string& refresh_token);
dudezero_config::Result<Credentials> client_credentials_token(const OidcConfig& oidc,
                                                              const http::HttpClient& client,
                                                              const std::string& client_secret);

}  // namespace engine_client::auth
