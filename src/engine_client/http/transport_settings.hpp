// What a transport takes from the host: proxies and extra trust.
#pragma once

#include <chrono>
#include <string>

#include "engine_client/http/proxy_settings.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::http {

struct TransportSettings {
  ProxySettings proxies;
  // Certificates trusted in addition to the system's, as PEM text read once
  // here: libcurl never opens the file (a pipe may be read only once). All
  // empty: the system's trust alone.
  // - Where libcurl's system trust includes a certificate folder (OpenSSL),
  //   that folder, with the file's text beside it: OpenSSL trusts both.
  // - Otherwise (Schannel, or no folder) the system's roots then the file's,
  //   since a blob replaces the default trust. libcurl copies and compares a
  //   blob whole for every request (about 0.4 ms for a system bundle), which
  //   the folder spares.
  std::string system_trust_folder;
  std::string extra_trust_pem;
  // Pooled connections idle this long are closed; shorter in tests.
  std::chrono::steady_clock::duration idle_connection_limit = std::chrono::seconds(90);

  // Proxies from the environment, and SSL_CERT_FILE's certificates as extra
  // trust (an unreadable file adds nothing). Fails when a certificate file
  // is past the size limit, naming the file and the limit.
  static vorla_base::Result<TransportSettings> from_environment();
};

}  // namespace engine_client::http
