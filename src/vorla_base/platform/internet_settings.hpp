// The proxy values of the user's Windows Internet Settings.
#pragma once

#include <optional>
#include <string>

namespace vorla_base::platform {

struct StoredProxySettings {
  bool enabled = false;  // ProxyEnable is a non-zero number
  std::string server;    // ProxyServer, UTF-8; empty when absent
  std::string bypass;    // ProxyOverride, UTF-8; empty when absent
};

// Read on Windows from the current user's key
// Software\Microsoft\Windows\CurrentVersion\Internet Settings; nothing
// elsewhere, or when the key is missing.
std::optional<StoredProxySettings> internet_proxy_settings();

}  // namespace vorla_base::platform
