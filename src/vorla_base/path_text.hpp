// Paths as UTF-8 text and back, the same on every platform (Windows paths
// are UTF-16 inside).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorla_base {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path as the system writes it, in UTF-8.
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vorla_base
