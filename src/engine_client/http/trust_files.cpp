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

Result<TrustText> read_trust_file(std::string_view what, const std::string& utf8_path) {
  namespace platform = vorla_base::platform;
  const auto failed = [&](const std::string& why) {
    return Error{"failed to read " + std::string(what) + " " + utf8_path + ": " + why};
  };
  std::filesystem::path path;
  try {
    path = vorla_base::path_from_utf8(utf8_path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return TrustText{{}, "its name cannot be converted to the system's file names"};
  }
  auto bytes = platform::read_file(path, platform::kTrustFileLimit);
  if (bytes && !bytes->empty()) return TrustText{std::move(bytes).value(), {}};
  if (bytes) return TrustText{{}, "it is empty"};
  const std::error_code error = bytes.error();
  if (error == std::errc::file_too_large) {
    return failed(platform::too_large_text(platform::kTrustFileLimit));
  }
  // Not read in full (a pipe that gave no end of file in time, an
  // interrupt): its trust is unknown, not absent, so the client is not made
  // and the next call reads again.
  if (error == std::errc::timed_out || error == std::errc::interrupted)
    return failed(platform::error_text(error));
  if (is_folder(utf8_path)) return TrustText{{}, "it is a folder"};
  return TrustText{{}, error.message()};
}

std::string default_trust_path(CURLINFO what) {
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), what, &path) != CURLE_OK || path == nullptr) {
    return {};
  }
  return path;
}

bool is_folder(const std::string& utf8_path) {
  try {
    std::error_code error;
    return !utf8_path.empty() &&
           std::filesystem::is_directory(vorla_base::path_from_utf8(utf8_path), error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {  // a name the system cannot convert
    return false;
  }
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
