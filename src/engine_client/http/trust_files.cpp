#include "engine_client/http/trust_files.hpp"

#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "engine_client/http/curl_handles.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/platform/system_text.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

Result<std::string> read_trust_file(std::string_view what, const std::string& utf8_path) {
  namespace platform = vorla_base::platform;
  try {
    auto bytes =
        platform::read_file(vorla_base::path_from_utf8(utf8_path), platform::kTrustFileLimit);
    if (bytes) return std::move(bytes).value();
    const std::error_code code = bytes.error();
    const auto failed = [&](const std::string& why) {
      return Error{"failed to read " + std::string(what) + " " + utf8_path + ": " + why};
    };
    if (code == std::errc::file_too_large)
      return failed(platform::too_large_text(platform::kTrustFileLimit));
    // A pipe that gave no end of file in time: its trust is unknown, not
    // absent.
    if (code == std::errc::timed_out || code == std::errc::interrupted)
      return failed(platform::error_text(code));
    return std::string();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {  // a name the system cannot convert
    return std::string();
  }
}

std::string default_trust_path(CURLINFO what) {
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), what, &path) != CURLE_OK || path == nullptr) {
    return {};
  }
  return path;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), error);
}

bool is_regular_file(const std::string& utf8_path) {
  try {
    std::error_code error;
    return std::filesystem::is_regular_file(vorla_base::path_from_utf8(utf8_path), error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {  // a name the system cannot convert
    return false;
  }
}

}  // namespace engine_client::http
