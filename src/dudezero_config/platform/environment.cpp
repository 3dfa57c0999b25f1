// The one platform file for reading the environment block.
#include "dudezero_config/platform/environment.hpp"

#include <cstdint>
#include <string_view>

#include "dudezero_config/yaml/utf8.hpp"
#include "vorla_client/utf8.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#else
extern "C" char** environ;  // NOLINT: the process environment, declared by no standard header
#endif

namespace dudezero_config::platform {
namespace {

// Splits "name=value"; an entry without "=" is a name with an empty value.
std::pair<std::string, std::string> split_entry(std::string entry) {
  const std::size_t eq = entry.find('=', 1);
  if (eq == std::string::npos) return {std::move(entry), std::string()};
  return {entry.substr(0, eq), entry.substr(eq + 1)};
}

#if defined(_WIN32)

// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        vorla_client::utf8::append(
            out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    const bool unpaired = unit >= 0xD800 && unit <= 0xDFFF;
    vorla_client::utf8::append(out, static_cast<char32_t>(unpaired ? 0xFFFD : unit));
  }
  return out;
}

#else

// Bytes that are not UTF-8 replaced by U+FFFD, one per maximal bad byte.
std::string to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = yaml::decode_utf8(text, pos).length;
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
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
    out.push_back(split_entry(to_utf8(text)));
    entry += text.size() + 1;
  }
  return out;
}

#else

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  if (environ == nullptr) return out;
  for (char** entry = environ; *entry != nullptr; ++entry)
    out.push_back(split_entry(to_utf8(*entry)));
  return out;
}

#endif

}  // namespace dudezero_config::platform
