// The one platform file for the user's Windows Internet Settings.
#include "vorla_base/platform/internet_settings.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "vorla_base/platform/system_text.hpp"
#endif

namespace vorla_base::platform {

#if defined(_WIN32)

namespace {

// Owns one registry key handle, so each early return closes it. Copying is deleted because two
// owners would close the same handle twice.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For the open call to fill, once per object: a second open would overwrite the first handle
  // without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A REG_SZ or REG_EXPAND_SZ value as UTF-8 (not expanded); empty when absent
// or of another type.
std::string text_value(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // The size is in bytes. A 10-byte value gets 5 + 1 elements; the spare one takes in an odd last
  // byte. A value that outgrows the buffer before the second query makes that query fail, which
  // gives empty text.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  // The size now holds the bytes read, including any stored terminators, which are trimmed next.
  std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return wide_to_utf8(text);
}

}  // namespace

std::optional<StoredProxySettings> internet_proxy_settings() {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  StoredProxySettings out;
  DWORD type = 0;
  DWORD enable = 0;
  DWORD size = sizeof(enable);
  // A missing or non-DWORD value leaves `enabled` at its default.
  if (RegQueryValueExW(key.get(), L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(enable))
    out.enabled = enable != 0;
  // Both texts are read even when the proxy is switched off.
  out.server = text_value(key.get(), L"ProxyServer");
  out.bypass = text_value(key.get(), L"ProxyOverride");
  return out;
}

#else

std::optional<StoredProxySettings> internet_proxy_settings() { return std::nullopt; }

#endif

}  // namespace vorla_base::platform
