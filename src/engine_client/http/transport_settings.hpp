// What a transport takes from the host: proxies and extra trust.
#pragma once

#include <chrono>
#include <string>

#include "engine_client/http/proxy_settings.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::http {

struct TransportSettings {
  ProxySettings proxies;
  // Certificates trusted in addition to the system's, in one of two forms;
  // all empty: the system's alone.
  // - Where libcurl's system trust includes a certificate folder (OpenSSL),
  //   the added file by its path with that folder beside it: OpenSSL trusts
  //   both. libcurl carries paths from request to request for free.
  // - Otherwise (Schannel, or no folder) one PEM text, the system's roots
  //   then the file's, since a blob replaces the default trust. libcurl
  //   copies and compares a blob whole for every request (about 0.4 ms for
  //   a system bundle), so it is the fallback only.
  std::string extra_trust_file;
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
