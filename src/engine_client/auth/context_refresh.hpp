// One refresh of a context's stored credentials at a time in the process.
// Requests that find a context's token expired (of one client or of
// several) do not each send the refresh token they read: the first sends it,
// the others wait for its outcome and use that. Providers that rotate
// refresh tokens refuse a used one, and some then revoke the whole family,
// so a refresh token this process has sent is never sent again by a request
// that read it before that refresh ended. Nor is one that another thread was
// sending when this process was forked: its outcome is the parent's, and
// reaches a forked child only through the store.
//
//   ContextRefresh turn(store_dir, context);  // before the credentials are read
//   auto read = load_credentials_from(store_dir, context);
//   auto next = turn.take(*read->refresh_token, deadline);
//   if (auto* lead = std::get_if<ContextRefresh::Lead>(&next)) {
//     auto renewed = refresh_access_token(oidc, client, lead->refresh_token);
//     turn.finish(renewed ? std::optional(*renewed) : std::nullopt);
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "dudezero_config/types.hpp"
#include "vorla_base/wait.hpp"

namespace engine_client::auth {

// Credentials with an access token that has not expired.
bool is_usable(const dudezero_config::Credentials& credentials);

class ContextRefresh {
 public:
  // This thread sends `refresh_token` and must then call finish().
  struct Lead {
    std::string refresh_token;
  };
  // A refresh that sent the token this thread read has ended: what it
  // obtained, or nothing when it failed.
  struct Joined {
    std::optional<dudezero_config::Credentials> renewed;
  };
  // The token (this thread's, or the newest one a refresh of it obtained)
  // was being sent by another thread when this process was forked: the
  // parent may have had it replaced, and saves what it obtained. Sent
  // never again; the store is read again for the parent's credentials
  // (until a wait for them has ended without any: parents_save_missed).
  struct SentByParent {
    std::string refresh_token;
  };
  using Turn = std::variant<Lead, Joined, SentByParent, vorla_base::WaitEnd>;

  // Made before the context's credentials are read: a refresh that ends
  // after this may have sent the refresh token the read gives.
  ContextRefresh(const std::filesystem::path& store_dir, const std::string& context);
  // A lead never finished counts as a failed refresh.
  ~ContextRefresh();
  ContextRefresh(const ContextRefresh&) = delete;
  ContextRefresh& operator=(const ContextRefresh&) = delete;

  // Waits, in slices that ask the interrupt test and end at `deadline`
  // (WaitEnd::Interrupted or TimedOut), until no refresh of the context
  // runs. Then either the outcome of a refresh this thread's token already
  // went out in (one that ended after this object was made, or one that
  // obtained credentials still usable), or the lead: with the token that
  // was read, or with the newest one a refresh of it obtained; never one
  // that was in flight at a fork (SentByParent).
  Turn take(const std::string& refresh_token, vorla_base::WaitClock::time_point deadline);

  // After a wait for the parent's save of `refresh_token` (SentByParent)
  // ended without one: later takes of that token answer as a refresh that
  // failed (Joined with nothing), so that calls go on to what serves when a
  // refresh fails rather than each wait its whole limit; it is still never
  // sent.
  void parents_save_missed(const std::string& refresh_token);

  // Ends this thread's lead: `renewed` is what the refresh obtained, nothing
  // when it failed. Those waiting are told.
  void finish(std::optional<dudezero_config::Credentials> renewed);

  struct Flight;
  using Key = std::pair<std::filesystem::path, std::string>;

 private:
  // The context's flight, found anew each time: a forked child replaces it.
  std::shared_ptr<Flight> flight() const;

  Key key_;
  std::uint64_t ended_before_ = 0;
  std::optional<std::string> leading_;
};

}  // namespace engine_client::auth
