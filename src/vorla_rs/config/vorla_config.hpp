// The Python class `VorlaConfig`: connection settings fixed at construction
// plus the slot in which the API client made with them is cached, and the
// process-wide default configuration used by executions without a config.
//
//   auto config = get_default_config();        // a copy sharing the cache
//   if (!config) throw bind::RuntimeError(config.message());
//   auto& built = config->cached_client->built.get();
//   std::lock_guard lock(built.lock);          // check-and-fill only
//   if (!built.client) built.client = make(...);
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "engine_client/config/client_config.hpp"
#include "vorla_base/per_fork.hpp"
#include "vorla_base/result.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace engine_client {
class VorlaApiClient;
}

namespace vorla_rs {

// The API client made on the first request with a configuration, shared by
// every copy of it. Filled once, never emptied; the lock is held only for
// that check-and-fill. A child forked while another thread built it builds
// its own (PerFork).
struct ClientCache {
  struct Built {
    // Timed: a second caller waits for a build in slices, interruptibly.
    std::timed_mutex lock;
    std::shared_ptr<engine_client::VorlaApiClient> client;
    // Set for good when a build failed abnormally while the lock was held.
    bool poisoned = false;
  };
  vorla_base::PerFork<Built> built;
  // The tool's configuration as the configuration object read it, where it
  // cannot be read again (a pipe), for the build. Set before the cache is
  // shared, then only read: a forked child may have to build again.
  std::optional<dudezero_config::ConfigText> tool_config;
};

struct PyVorlaConfig {
  engine_client::VorlaClientConfig configuration;
  // Copies of this value share the cache (and so one client).
  std::shared_ptr<ClientCache> cached_client = std::make_shared<ClientCache>();

  static bind::ClassDef<PyVorlaConfig> describe();
};

// A copy of the process-wide default configuration, loaded without a path
// on first use (the url is not checked on this road), with the interpreter
// lock released. Fails when an earlier first load failed fatally ("Default
// config lock poisoned: {}"), or when the first load, or the wait for
// another thread's, ends at the call's limit; a failed load is tried again
// by the next call. An exception of a signal handler that ran during the
// wait (Ctrl-C) is raised.
vorla_base::Result<PyVorlaConfig> get_default_config();

}  // namespace vorla_rs
