#include "vorla_rs/config/vorla_config.hpp"

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_client/http/http_client.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/wait.hpp"
#include "vorla_rs/signal_road.hpp"
#include "vorla_rs/signal_wait.hpp"

namespace vorla_rs {
namespace {

using bind::Args;
using bind::Ref;
using bind::Self;
using engine_client::VorlaClientConfig;

// Parameter positions, in signature order.
enum Param : std::size_t {
  kUrl,
  kTimeoutSeconds,
  kAuthToken,
  kTenant,
  kConfigPath,
  kOauthClientId,
  kOauthClientSecret,
  kOauthIssuer,
  kOauthAuthorizeEndpoint,
  kOauthTokenEndpoint,
  kOauthScopes,
};

template <class T>
void replace_if_given(T& field, std::optional<T>&& given) {
  if (given) field = std::move(*given);
}
template <class T>
void replace_if_given(std::optional<T>& field, std::optional<T>&& given) {
  if (given) field = std::move(given);
}

// Runs `load` with the interpreter lock released: a layer may be a pipe
// whose writer is a thread of this process, and other threads run
// meanwhile. Between the slices of its waits the signal handlers run when
// they are due (SignalCheck: on the main thread only): an exception they
// raise ends the wait and is raised here (Ctrl-C).
template <class Load>
auto with_lock_released(Load&& load) -> decltype(load()) {
  SignalCheck signals;
  // Only the main thread runs them, and takes the note of a SIGINT its own
  // waits look for.
  if (signals.on_main_thread() && !road::run_signal_handlers()) throw bind::PythonError();
  std::optional<bind::PythonError> raised;
  std::optional<decltype(load())> result;
  {
    bind::ReleaseGil unlocked;
    const vorla_base::InterruptCheck check([&] {
      if (!signals.due()) return false;
      bind::AcquireGil locked;
      if (!road::run_signal_handlers()) raised.emplace();
      return raised.has_value();
    });
    result.emplace(load());
  }
  if (raised) {
    raised->restore();
    throw bind::PythonError();
  }
  return std::move(*result);
}

// The load's Warn records, written once no lock of ours is held: a handler
// may make a configuration itself.
void write_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings)
    vorla_base::log::warn("_vorla_rs::api_client", warning);
}

PyVorlaConfig make(Args& a) {
  // Every argument is converted before anything is loaded.
  using Text = std::optional<std::string>;
  auto url = a.get<Text>(kUrl);
  auto timeout_seconds = a.get<std::optional<std::uint64_t>>(kTimeoutSeconds);
  auto auth_token = a.get<Text>(kAuthToken);
  auto tenant = a.get<Text>(kTenant);
  auto config_path = a.get<Text>(kConfigPath);
  auto oauth_client_id = a.get<Text>(kOauthClientId);
  auto oauth_client_secret = a.get<Text>(kOauthClientSecret);
  auto oauth_issuer = a.get<Text>(kOauthIssuer);
  auto oauth_authorize_endpoint = a.get<Text>(kOauthAuthorizeEndpoint);
  auto oauth_token_endpoint = a.get<Text>(kOauthTokenEndpoint);
  auto oauth_scopes = a.get<std::optional<std::vector<std::string>>>(kOauthScopes);

  PyVorlaConfig self;
  VorlaClientConfig& c = self.configuration;
  {
    auto loaded = with_lock_released([&] { return VorlaClientConfig::load(config_path); });
    if (!loaded) throw bind::RuntimeError("Failed to load configuration: " + loaded.message());
    c = std::move(loaded->config);
    self.cached_client->tool_config = std::move(loaded->tool_config);
    // They say the tool's server is not used, which a url given here makes
    // no news.
    if (!url) write_warnings(loaded->warnings);
  }
  // A loaded optional value can be replaced from here, never removed.
  replace_if_given(c.url, std::move(url));
  replace_if_given(c.timeout_seconds, std::move(timeout_seconds));
  replace_if_given(c.auth_token, std::move(auth_token));
  replace_if_given(c.tenant, std::move(tenant));
  replace_if_given(c.oauth_client_id, std::move(oauth_client_id));
  replace_if_given(c.oauth_client_secret, std::move(oauth_client_secret));
  replace_if_given(c.oauth_issuer, std::move(oauth_issuer));
  replace_if_given(c.oauth_authorize_endpoint, std::move(oauth_authorize_endpoint));
  replace_if_given(c.oauth_token_endpoint, std::move(oauth_token_endpoint));
  replace_if_given(c.oauth_scopes, std::move(oauth_scopes));

  // Whichever layer the url came from; the text is kept as given.
  if (auto parsed = engine_client::parse_url(c.url); !parsed)
    throw bind::ValueError("Invalid API URL: " + parsed.message());
  if (auto written = engine_client::check_written_password(c.url); !written)
    throw bind::ValueError("Invalid API URL: " + written.message());
  return self;
}

// The token and the url's password are never shown; the tenant is.
Ref repr(Self<PyVorlaConfig> self) {
  const VorlaClientConfig& c = self->configuration;
  std::string text = "VorlaConfig(url='" + engine_client::shown_url(c.url) + "', timeout_seconds=" +
                     std::to_string(c.timeout_seconds) + ", auth_token=";
  text += c.auth_token ? "'***'" : "None";
  text += ", tenant=";
  text += c.tenant ? "'" + *c.tenant + "'" : "None";
  text += ", oauth=";
  text += c.oauth_client_id ? "configured" : "None";
  text += ")";
  return bind::to_py(text);
}

Ref get_url(Self<PyVorlaConfig> self) {
  return bind::to_py(self->configuration.url);
}
Ref get_timeout_seconds(Self<PyVorlaConfig> self) {
  return bind::to_py(self->configuration.timeout_seconds);
}
Ref get_auth_token(Self<PyVorlaConfig> self) {
  return bind::to_py(self->configuration.auth_token);
}
Ref get_tenant(Self<PyVorlaConfig> self) {
  return bind::to_py(self->configuration.tenant);
}

// The process-wide default: a slot behind a lock that poisons when a first
// load fails fatally, so that no half-made default is ever handed out. A
// child forked during a first load loads again (PerFork).
struct DefaultSlot {
  std::timed_mutex lock;
  bool poisoned = false;
  std::optional<PyVorlaConfig> value;
};
using DefaultConfig = vorla_base::PerFork<DefaultSlot>;

constexpr std::string_view kLoadCutByFork =
    "Failed to load the default configuration: another thread was reading it from a pipe when "
    "this process was forked, and a pipe's text cannot be read twice; the next call loads it "
    "again";

DefaultConfig& default_config() {
  // Kept to the end of the process: never destroyed under a late caller.
  static bind::NoDestroy<DefaultConfig> slot;
  return *slot;
}

}  // namespace

vorla_base::Result<PyVorlaConfig> get_default_config() {
  DefaultSlot& d = default_config().get();
  if (default_config().take_renewal_mid_read()) return vorla_base::Error{std::string(kLoadCutByFork)};
  {
    // A loaded default and a free lock: no wait, the interpreter lock kept.
    std::unique_lock quick(d.lock, std::try_to_lock);
    if (quick.owns_lock() && !d.poisoned && d.value) return *d.value;
  }
  // The first load may wait for a pipe (the tool's configuration), and the
  // others for it: within the call's limit (outside one, the bound of a
  // pipe's read).
  std::vector<std::string> warnings;
  auto config = with_lock_released([&d, &warnings]() -> vorla_base::Result<PyVorlaConfig> {
    std::unique_lock lock(d.lock, std::defer_lock);
    const vorla_base::WaitEnd waited = vorla_base::wait_in_slices(
        [&](vorla_base::WaitClock::duration slice) { return lock.try_lock_for(slice); },
        vorla_base::CallDeadline::current_or(vorla_base::instant_after(
            vorla_base::WaitClock::now(), vorla_base::platform::kPipeWaitSeconds)));
    if (waited == vorla_base::WaitEnd::Interrupted)
      return vorla_base::Error{std::string(engine_client::http::kInterrupted)};
    if (waited == vorla_base::WaitEnd::TimedOut)
      return vorla_base::Error{std::string(engine_client::http::kTimedOut)};
    if (d.poisoned) {
      return vorla_base::Error{
          "Default config lock poisoned: poisoned lock: another task failed inside"};
    }
    if (!d.value) {
      try {
        auto loaded = VorlaClientConfig::load(std::nullopt);
        // Nothing is kept, so the next call loads again.
        if (!loaded) {
          return vorla_base::Error{"Failed to load the default configuration: " +
                                   loaded.message()};
        }
        PyVorlaConfig made;
        made.configuration = std::move(loaded->config);
        made.cached_client->tool_config = std::move(loaded->tool_config);
        warnings = std::move(loaded->warnings);
        d.value = std::move(made);
      } catch (const std::bad_alloc&) {
        // MemoryError; nothing is kept, so the next call loads again.
        throw;
      } VORLA_PASS_FORCED_UNWIND catch (...) {
        d.poisoned = true;
        throw;
      }
    }
    return *d.value;
  });
  write_warnings(warnings);
  return config;
}

bind::ClassDef<PyVorlaConfig> PyVorlaConfig::describe() {
  static const bind::PropertyDef properties[] = {
      bind::property<&get_url>("url", "The engine's base address, as configured."),
      bind::property<&get_timeout_seconds>("timeout_seconds",
                                           "The request timeout in seconds."),
      bind::property<&get_auth_token>(
          "auth_token", "The static Authorization value, or None when not configured."),
      bind::property<&get_tenant>("tenant", "The tenant id, or None when not configured."),
  };
  static const PyType_Slot slots[] = {bind::slot<Py_tp_repr, &repr>()};
  return {"VorlaConfig",
          "VorlaConfig(url=None, timeout_seconds=None, auth_token=None, tenant=None, "
          "config_path=None, oauth_client_id=None, oauth_client_secret=None, oauth_issuer=None, "
          "oauth_authorize_endpoint=None, oauth_token_endpoint=None, oauth_scopes=None)\n--\n\n"
          "Where and how pipelines are executed.\n\n"
          "Settings come from, highest first: these arguments, VORLA_API_* environment\n"
          "variables, the [engine] table of a TOML file (config_path, else vorla.toml in the\n"
          "working directory, else ~/.vorla/config.toml), the server of the dudezero\n"
          "tool's current context (for url only), and the built-in defaults. None means\n"
          "not given. The settings cannot change afterwards; the API client made with\n"
          "them is kept and reused by every execution with this object.\n\n"
          "Raises:\n"
          "    ValueError: when the resulting url is not an absolute URL, or holds a raw\n"
          "        password beginning with /, ?, # or \\ (percent-encode it).",
          &make,
          {},
          properties,
          slots};
}

}  // namespace vorla_rs
