// The one platform file for reading the environment block.
#include "vorla_base/platform/environment.hpp"

#include <cstdint>
#include <string_view>

#include "vorla_base/platform/system_text.hpp"
#include "vorla_base/utf8.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#else
#include <cstdlib>

extern "C" char** environ;  // NOLINT: the process environment, declared by no standard header
#endif

namespace vorla_base::platform {
namespace {

// Splits "name=value"; an entry without "=" is a name with an empty value.
std::pair<std::string, std::string> split_entry(std::string entry) {
  const std::size_t eq = entry.find('=', 1);
  if (eq == std::string::npos) return {std::move(entry), std::string()};
  return {entry.substr(0, eq), entry.substr(eq + 1)};
}

#if !defined(_WIN32)

// Bytes that are not UTF-8 replaced by U+FFFD, one per maximal bad byte.
std::string to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode(text.substr(pos));
    if (!decoded) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, decoded->length);
      pos += decoded->length;
    }
  }
  return out;
}

#endif

}  // namespace

#if defined(_WIN32)

std::vector<std::pair<std::string, std::string>> environment_variables() {
  const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(
      GetEnvironmentStringsW(), &FreeEnvironmentStringsW);
  std::vector<std::pair<std::string, std::string>> out;
  if (!block) return out;
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    out.push_back(split_entry(wide_to_utf8(text)));
    entry += text.size() + 1;
  }
  return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = utf8_to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the length needed, counting the terminator.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return wide_to_utf8(value);
  }
}

#else

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  if (environ == nullptr) return out;
  for (char** entry = environ; *entry != nullptr; ++entry)
    out.push_back(split_entry(to_utf8(*entry)));
  return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return to_utf8(value);
}

#endif

}  // namespace vorla_base::platform
