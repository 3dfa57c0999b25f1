#include "engine_client/auth/tool_credentials.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "dudezero_config/credentials.hpp"
#include "dudezero_config/expiry.hpp"
#include "dudezero_config/rfc3339.hpp"
#include "engine_client/auth/context_refresh.hpp"
#include "engine_client/auth/oauth.hpp"
#include "engine_client/auth/outliving_work.hpp"
#include "vorla_base/log.hpp"

namespace engine_client::auth {

namespace log = vorla_base::log;
using vorla_base::Error;
using vorla_base::Result;
using vorla_base::WaitEnd;

namespace {

constexpr std::string_view kTarget = "_vorla_rs::api_client";

std::string bearer(const std::string& token) {
  return "Bearer " + token;
}

std::optional<std::int64_t> signed_seconds(std::optional<std::uint64_t> expires_in) {
  if (!expires_in) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(*expires_in, kMax));
}

}  // namespace

namespace {

dudezero_config::Result<Credentials> refresh_with(const OAuthConfig& config,
                                                  const http::HttpClient& client,
                                                  const std::string& refresh) {
  auto answer = auth::refresh_token(config, client, refresh);
  if (auto* e = std::get_if<AuthError>(&answer)) {
    return ConfigError::auth("token refresh failed", std::move(*e));
  }
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  return Credentials{std::move(token.access_token),
                     token.refresh_token ? std::move(token.refresh_token) : refresh,
                     dudezero_config::expires_at_from(signed_seconds(token.expires_in))};
}

// What a refresh run past its call shares with that call. The worker's
// records are kept here and written by the call, on its own thread (it may
// be inside a logging handler whose lock they would need), or by the worker
// once the call has stopped waiting.
struct RefreshJob final : vorla_base::log::Diverter {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool abandoned = false;
  std::optional<Credentials> renewed;
  std::optional<dudezero_config::Result<bool>> saved;
  std::vector<log::OwnedRecord> records;

  void divert(const log::Record& record) override {
    try {
      log::OwnedRecord kept(record);
      std::lock_guard lock(mutex);
      records.push_back(std::move(kept));
    } catch (...) {
      // Out of memory: the record is dropped.
    }
  }
};

// The records of a save of new credentials and of their use.
void report_save(const std::string& context, const dudezero_config::Result<bool>& saved,
                 std::string_view save_failure, std::string_view success) {
  const auto in_context = [&](std::string_view text) {
    return std::string(text) + " for context '" + context + "'";
  };
  if (!saved) {
    log::warn(kTarget, [&] { return std::string(save_failure) + saved.error().to_string(); });
  } else if (!*saved) {
    log::debug(kTarget, [&] {
      return in_context("Credentials file changed or removed meanwhile; new token not saved");
    });
  }
  log::info(kTarget, [&] { return in_context(success); });
}

// The least time a refresh's save waits for the lock once the answer came:
// one that came just before the refresh's limit would otherwise get almost
// no wait and be written without the lock, undoing a logout made under it
// in that moment.
constexpr std::uint64_t kSaveLockWaitSeconds = 2;

// How long the waits at exit give a refresh's save past the refresh's own
// limit: its wait for the lock ends at that limit, or at most
// kSaveLockWaitSeconds past it (the request is cut at the limit), and only
// then does it write (a temporary file, two flushes to disk, a rename),
// which a slow or network home makes last seconds. The provider's answer
// is in hand by then, and its rotated refresh token is only in this process.
constexpr std::uint64_t kSaveAllowanceSeconds = 5;
static_assert(kSaveLockWaitSeconds < kSaveAllowanceSeconds, "the write needs room of its own");

constexpr std::string_view kRefreshSaveFailure = "Failed to save refreshed credentials to disk: ";
constexpr std::string_view kRefreshed = "Token refreshed successfully";

// On the calling thread, with no lock held.
void write_records(const std::vector<log::OwnedRecord>& records) {
  for (const log::OwnedRecord& r : records) {
    log::write(r.level, r.target, r.message, log::SourceLocation{r.file.c_str(), r.line});
  }
}

}  // namespace

dudezero_config::Result<Credentials> refresh_access_token(const OidcConfig& oidc,
                                                          const http::HttpClient& client,
                                                          const std::string& refresh) {
  return refresh_with(dudezero_config::to_oauth_config(oidc, std::nullopt), client, refresh);
}

dudezero_config::Result<Credentials> client_credentials_token(const OidcConfig& oidc,
                                                              const http::HttpClient& client,
                                                              const std::string& client_secret) {
  auto answer = auth::client_credentials_token(dudezero_config::to_oauth_config(oidc, client_secret),
                                               client);
  if (auto* e = std::get_if<AuthError>(&answer)) {
    return ConfigError::auth("client credentials token exchange failed", std::move(*e));
  }
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  return Credentials{std::move(token.access_token), std::nullopt,
                     dudezero_config::expires_at_from(signed_seconds(token.expires_in))};
}

void DudezeroCredentialProvider::cache_credentials(const std::string& value,
                                                   const Credentials& credentials) {
  std::optional<dudezero_config::UtcInstant> expiry;
  if (credentials.expires_at) expiry = dudezero_config::parse_rfc3339(*credentials.expires_at);
  if (!expiry) {
    expiry = dudezero_config::utc_now();
    expiry->seconds += kCacheLifetime;
  }
  std::lock_guard lock(mutex_);
  cache_ = CachedValue{value, *expiry};
}

std::string DudezeroCredentialProvider::in_context(std::string_view text) const {
  return std::string(text) + " for context '" + context_ + "'";
}

Result<std::string> DudezeroCredentialProvider::get_token() {
  {
    std::optional<std::string> hit;
    {
      std::lock_guard lock(mutex_);
      dudezero_config::UtcInstant soon = dudezero_config::utc_now();
      soon.seconds += kCacheMargin;
      if (cache_ && soon < cache_->expires) hit = cache_->value;
    }
    if (hit) {
      log::debug(kTarget, [&] { return in_context("Using cached dudezero token"); });
      return std::move(*hit);
    }
  }
  for (;;) {
    std::optional<std::string> sent_by_parent;
    Result<std::string> value = from_store(sent_by_parent);
    if (!sent_by_parent) return value;
    if (auto waited = await_parents_save(*sent_by_parent); !waited) return std::move(waited).error();
  }
}

Result<void> DudezeroCredentialProvider::await_parents_save(const std::string& refresh_token) {
  log::debug(kTarget, [&] {
    return in_context("Refresh token was being refreshed when this process was forked; "
                      "waiting for the parent process to save new credentials");
  });
  // Read again in slices: the parent saves what its refresh obtained (or
  // a logout or a login replaces the file); any change is read afresh.
  const WaitEnd end = vorla_base::wait_in_slices(
      [&](vorla_base::WaitClock::duration slice) {
        std::this_thread::sleep_for(slice);
        auto read = dudezero_config::load_credentials_from(store_dir_, context_);
        // A failed read is reported by the next attempt's own read.
        return !read || !*read || is_usable(**read) || (*read)->refresh_token != refresh_token;
      },
      token_wait_deadline(client_));
  if (end == WaitEnd::Done) return {};
  // The parent's refresh failed, or its save did: later calls go on as
  // after a failed refresh instead of each waiting for it again.
  if (end == WaitEnd::TimedOut) ContextRefresh(store_dir_, context_).parents_save_missed(refresh_token);
  return Error{"The refresh token of context '" + context_ +
               "' was being refreshed by the parent process when this process was forked, "
               "and is not sent again, since the provider may have replaced it; " +
               (end == WaitEnd::Interrupted
                    ? std::string("the wait for the parent's new credentials was interrupted")
                    : std::string("no new credentials were saved within the time limit"))};
}

DudezeroCredentialProvider::RefreshOutcome DudezeroCredentialProvider::refresh_past_call(
    const std::string& refresh_token, std::shared_ptr<ContextRefresh> turn,
    const std::optional<std::string>& read_text) {
  // The discovery is the call's: until the grant is sent, nothing is lost
  // by giving up.
  OAuthConfig config = dudezero_config::to_oauth_config(*oidc_, std::nullopt);
  auto endpoint = resolve_token_endpoint(config, client_);
  if (std::get_if<AuthError>(&endpoint) != nullptr) {
    turn->finish(std::nullopt);
    return {};
  }
  config.token_endpoint = std::move(std::get<std::string>(endpoint));

  auto job = std::make_shared<RefreshJob>();
  // The longer of the configuration's limit and what is left of the call's:
  // a call given more time than its configuration gives its refresh as much.
  const auto now = vorla_base::WaitClock::now();
  std::uint64_t seconds = client_.timeout_seconds();
  if (const auto call_ends = vorla_base::CallDeadline::current(); call_ends && *call_ends > now) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(*call_ends - now).count();
    seconds = std::max(seconds, static_cast<std::uint64_t>(left));
  }
  const auto bound = vorla_base::instant_after(now, seconds);
  // The worker owns all it uses: copies, and the client's transport shared.
  start_outliving(
      [job, config, client = client_.with_timeout(seconds), store_dir = store_dir_,
       context = context_, read_text, refresh_token, turn, bound] {
        std::optional<Credentials> renewed;
        std::optional<dudezero_config::Result<bool>> saved;
        {
          const log::DivertScope to_job(*job);
          {
            const vorla_base::CallDeadline limit(bound);
            if (auto answer = refresh_with(config, client, refresh_token))
              renewed = std::move(*answer);
          }
          turn->finish(renewed);
          // Waits for the lock file up to the bound (or a little past it),
          // whether or not the call still waits: another process may be
          // saving or removing the file under it (a logout), which a write
          // without the lock would undo. Then it writes without the lock.
          if (renewed) {
            const vorla_base::CallDeadline lock_wait(std::max(
                bound,
                vorla_base::instant_after(vorla_base::WaitClock::now(), kSaveLockWaitSeconds)));
            saved = dudezero_config::save_credentials_over(store_dir, context, *renewed, read_text);
          }
        }
        std::vector<log::OwnedRecord> left;
        bool caller_gone = false;
        {
          std::lock_guard lock(job->mutex);
          job->renewed = renewed;
          job->saved = saved;
          job->ended = true;
          caller_gone = job->abandoned;
          if (caller_gone) left.swap(job->records);
        }
        job->ended_cv.notify_all();
        if (caller_gone) {
          write_records(left);
          if (saved) report_save(context, *saved, kRefreshSaveFailure, kRefreshed);
        }
      },
      "the token refresh of context '" + context_ + "'",
      vorla_base::instant_after(bound, kSaveAllowanceSeconds));

  // However it ends, `ended` says whether the work is done.
  static_cast<void>(vorla_base::wait_in_slices(
      [&](vorla_base::WaitClock::duration slice) {
        std::unique_lock lock(job->mutex);
        return job->ended_cv.wait_for(lock, slice, [&] { return job->ended; });
      },
      token_wait_deadline(client_)));
  std::vector<log::OwnedRecord> records;
  RefreshOutcome outcome;
  {
    std::lock_guard lock(job->mutex);
    if (!job->ended) {
      job->abandoned = true;
      outcome.goes_on = true;
    } else {
      records.swap(job->records);
      if (job->renewed && job->saved)
        outcome.renewed = Renewed{std::move(*job->renewed), std::move(*job->saved)};
    }
  }
  write_records(records);
  return outcome;
}

Result<std::string> DudezeroCredentialProvider::from_store(std::optional<std::string>& sent_by_parent) {
  // Before the read: a refresh of this context by another request that
  // ends after this may have sent the refresh token the read gives.
  auto refresh_turn = std::make_shared<ContextRefresh>(store_dir_, context_);
  auto first = dudezero_config::load_stored_credentials(store_dir_, context_);
  if (!first) return Error{"Failed to load dudezero credentials: " + first.error().to_string()};
  const Credentials* stored = *first ? &(*first)->credentials : nullptr;
  // New credentials are saved only over the file as it was read, so that
  // one removed meanwhile (a logout) is not made again; they still serve
  // this request, but are not cached then. Gives the header value.
  std::optional<std::string> read_text;
  if (*first) read_text = std::move((*first)->text);
  const auto adopted = [&](const Credentials& fresh, const dudezero_config::Result<bool>& saved,
                           std::string_view save_failure, std::string_view success) {
    report_save(context_, saved, save_failure, success);
    std::string value = bearer(fresh.access_token);
    // A failed save still caches, as before saves were checked.
    if (!saved || *saved) cache_credentials(value, fresh);
    return value;
  };

  if (stored && is_usable(*stored)) {
    log::debug(kTarget, [&] { return in_context("Using fresh dudezero credentials from disk"); });
    std::string value = bearer(stored->access_token);
    cache_credentials(value, *stored);
    return value;
  }

  if (oidc_ && stored && stored->refresh_token) {
    log::debug(kTarget, [&] { return in_context("Refreshing expired token via OIDC"); });
    // One refresh of the context at a time in the process; the others use
    // its outcome rather than send the same refresh token again. A wait for
    // it that ends early counts as a refresh that failed so.
    auto turn = refresh_turn->take(*stored->refresh_token, token_wait_deadline(client_));
    if (auto* parents = std::get_if<ContextRefresh::SentByParent>(&turn)) {
      sent_by_parent = std::move(parents->refresh_token);
      return Error{};
    }
    // Whether the refresh runs on past this call (its own, or another
    // request's that this one stopped waiting for) and saves what it gets.
    bool goes_on = std::holds_alternative<WaitEnd>(turn);
    if (auto* lead = std::get_if<ContextRefresh::Lead>(&turn)) {
      auto outcome = refresh_past_call(lead->refresh_token, refresh_turn, read_text);
      if (auto& renewed = outcome.renewed) {
        return adopted(renewed->credentials, renewed->saved, kRefreshSaveFailure, kRefreshed);
      }
      goes_on = outcome.goes_on;
    } else if (auto* joined = std::get_if<ContextRefresh::Joined>(&turn);
               joined && joined->renewed) {
      // Saved (or not) by the request that obtained it; not cached here,
      // so that a logout meanwhile is met by the next request.
      log::debug(kTarget, [&] { return in_context("Using token refreshed by another request"); });
      return bearer(joined->renewed->access_token);
    }
    log::warn(kTarget, [&] {
      return "Token refresh failed for context '" + context_ + "', trying fallbacks" +
             (goes_on ? "; the refresh goes on and its tokens are saved when it ends" : "");
    });
  }

  // Another process may have renewed the file meanwhile.
  if (auto second = dudezero_config::load_credentials_from(store_dir_, context_);
      second && *second && is_usable(**second)) {
    std::string value = bearer((*second)->access_token);
    cache_credentials(value, **second);
    return value;
  }

  if (oidc_ && oidc_->client_secret) {
    log::debug(kTarget, [&] { return in_context("Attempting client_credentials grant"); });
    auto granted = client_credentials_token(*oidc_, client_, *oidc_->client_secret);
    if (granted) {
      const auto saved =
          dudezero_config::save_credentials_over(store_dir_, context_, *granted, read_text);
      return adopted(*granted, saved, "Failed to save credentials to disk: ",
                     "Acquired token via client_credentials");
    }
  }

  if (stored && !stored->access_token.empty()) {
    log::warn(kTarget, [&] {
      return "Using expired token for context '" + context_ + "' \u2014 server may reject it";
    });
    return bearer(stored->access_token);
  }
  return Error{"No dudezero credentials available for context '" + context_ +
               "' and no way to acquire them"};
}

}  // namespace engine_client::auth
