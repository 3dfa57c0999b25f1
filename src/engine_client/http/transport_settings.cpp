#include "engine_client/http/transport_settings.hpp"

#include <string>
#include <utility>

#include "engine_client/http/curl_memory.hpp"
#include "engine_client/http/system_trust.hpp"
#include "engine_client/http/trust_files.hpp"
#include "vorla_base/platform/environment.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

namespace {

// A text for CURLOPT_CAINFO_BLOB, within what libcurl takes.
Result<void> check_trust_text(const std::string& path, const std::string& text) {
  if (text.size() <= kTrustTextLimit) return {};
  return Error{"failed to read SSL_CERT_FILE " + path + ": the certificate text handed to "
               "libcurl in memory would be " + std::to_string(text.size()) +
               " bytes, past libcurl's limit of " + std::to_string(kTrustTextLimit) + " bytes"};
}

}  // namespace

Result<TransportSettings> TransportSettings::from_environment() {
  TransportSettings s;
  s.proxies = ProxySettings::from_environment();
  const std::string extra =
      vorla_base::platform::environment_variable("SSL_CERT_FILE").value_or(std::string());
  if (extra.empty()) return s;
  auto read = read_trust_file("SSL_CERT_FILE", extra);
  if (!read) return std::move(read).error();
  if (read->text.empty()) {
    s.trust_note = "SSL_CERT_FILE " + extra + " added no certificates: " + read->why_none;
    return s;
  }
  std::string added = std::move(read->text);
  std::string system_pem = system_root_certificates_pem();
  if (system_pem.empty() && start_libcurl() == CURLE_OK) {
    if (std::string folder = default_trust_path(CURLINFO_CAPATH); is_folder(folder)) {
      s.system_trust_folder = std::move(folder);
      if (is_regular_file(extra)) {
        s.extra_trust_file = extra;
        return s;
      }
      if (auto fits = check_trust_text(extra, added); !fits) return std::move(fits).error();
      s.extra_trust_pem = std::move(added);
      return s;
    }
    const std::string bundle = default_trust_path(CURLINFO_CAINFO);
    if (!bundle.empty()) {
      auto system_read = read_trust_file("the system's certificate bundle", bundle);
      if (!system_read) return std::move(system_read).error();
      system_pem = std::move(system_read->text);
    }
  }
  // The blob replaces libcurl's default trust, so the system's goes first.
  s.extra_trust_pem = std::move(system_pem);
  s.extra_trust_pem += '\n';
  s.extra_trust_pem += added;
  if (auto fits = check_trust_text(extra, s.extra_trust_pem); !fits) return std::move(fits).error();
  return s;
}

}  // namespace engine_client::http
