// What a transport takes from the host: proxies and extra trust.
#pragma once

#include <chrono>
#include <string>

#include "engine_client/http/proxy_settings.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::http {

struct TransportSettings {
  ProxySettings proxies;
  // Certificates trusted in addition to the system's; all empty: the
  // system's alone.
  // - Where libcurl's system trust includes a certificate folder (OpenSSL),
  //   that folder, and beside it the added file: a regular file by its
  //   path, anything else (a pipe, as a shell's <(...) gives, which can be
  //   read once only) by the text read here. libcurl copies a text whole for
  //   every request (about 0.3 ms for a 200 KB bundle) and a path for
  //   nothing.
  // - Otherwise (Schannel, or no folder) one text, the system's roots then
  //   the file's, since a text replaces the default trust.
  std::string extra_trust_file;
  std::string system_trust_folder;
  std::string extra_trust_pem;
  // Where SSL_CERT_FILE is set but added no certificates: which file and
  // why ("SSL_CERT_FILE /x added no certificates: it is empty"), for a Warn
  // record and for the text of a failed verification. Empty otherwise.
  std::string trust_note;
  // Pooled connections idle this long are closed; shorter in tests.
  std::chrono::steady_clock::duration idle_connection_limit = std::chrono::seconds(90);

  // Proxies from the environment, and SSL_CERT_FILE's certificates as extra
  // trust (a file that gives no text adds nothing, and trust_note says so).
  // Fails, naming the file and the limit, when a certificate file is past
  // the size limit or a text to be handed over in memory is longer than
  // libcurl takes; and when a read is interrupted.
  static vorla_base::Result<TransportSettings> from_environment();
};

}  // namespace engine_client::http
