// The certificate files trust is read from: a file named by the user, and
// where libcurl finds the system's trust by default.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vorla_base/result.hpp"

namespace engine_client::http {

// The most libcurl 7.88 takes of a certificate text handed over in memory
// (CURLOPT_CAINFO_BLOB refuses a longer one: CURL_MAX_INPUT_LENGTH).
inline constexpr std::size_t kTrustTextLimit = 8'000'000;

// What a certificate file gave: its whole text, or why it gave none.
struct TrustText {
  std::string text;
  std::string why_none;  // set where `text` is empty
};

// Reads the file. A folder, a missing or unreadable file and an empty one
// give no text, and say why. A file past the size limit, and a pipe whose
// read its wait ended (the call's limit, an interrupt), are errors that name
// the file (`what` says whose file it is).
vorla_base::Result<TrustText> read_trust_file(std::string_view what, const std::string& utf8_path);

// The bundle file (CURLINFO_CAINFO) or certificate folder (CURLINFO_CAPATH)
// libcurl verifies against by default; empty where it has none (the Windows
// system store). libcurl must have been started.
std::string default_trust_path(CURLINFO what);

bool is_folder(const std::string& path);

// Whether the file is a regular one (links followed), which can be opened
// and read again with the same result.
bool is_regular_file(const std::string& utf8_path);

}  // namespace engine_client::http
