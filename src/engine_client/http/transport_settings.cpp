#include "engine_client/http/transport_settings.hpp"

#include <utility>

#include "engine_client/http/curl_memory.hpp"
#include "engine_client/http/system_trust.hpp"
#include "engine_client/http/trust_files.hpp"
#include "vorla_base/platform/environment.hpp"

namespace engine_client::http {

using vorla_base::Result;

Result<TransportSettings> TransportSettings::from_environment() {
  TransportSettings s;
  s.proxies = ProxySettings::from_environment();
  const std::string extra =
      vorla_base::platform::environment_variable("SSL_CERT_FILE").value_or(std::string());
  if (!extra.empty()) {
    auto read = read_trust_file("SSL_CERT_FILE", extra);
    if (!read) return std::move(read).error();
    std::string added = std::move(read).value();
    if (!added.empty()) {
      std::string system_pem = system_root_certificates_pem();
      if (system_pem.empty() && start_libcurl() == CURLE_OK) {
        if (std::string folder = default_trust_path(CURLINFO_CAPATH); is_folder(folder)) {
          s.system_trust_folder = std::move(folder);
          if (is_regular_file(extra)) {
            s.extra_trust_file = extra;
          } else {
            s.extra_trust_pem = std::move(added);
          }
          return s;
        }
        const std::string bundle = default_trust_path(CURLINFO_CAINFO);
        if (!bundle.empty()) {
          auto system_read = read_trust_file("the system's certificate bundle", bundle);
          if (!system_read) return std::move(system_read).error();
          system_pem = std::move(system_read).value();
        }
      }
      // The blob replaces libcurl's default trust, so the system's goes first.
      s.extra_trust_pem = std::move(system_pem);
      s.extra_trust_pem += '\n';
      s.extra_trust_pem += added;
    }
  }
  return s;
}

}  // namespace engine_client::http
