// The certificate files trust is read from: a file named by the user, and
// where libcurl finds the system's trust by default.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "vorla_base/result.hpp"

namespace engine_client::http {

// The whole file, or nothing when it cannot be read: a folder, a missing
// or unreadable file and a read error all add no trust. A file past the
// size limit, and a pipe whose read its wait ended (the call's limit, an
// interrupt), is an error that names it (`what` says whose file it is).
vorla_base::Result<std::string> read_trust_file(std::string_view what,
                                                const std::string& utf8_path);

// The bundle file (CURLINFO_CAINFO) or certificate folder (CURLINFO_CAPATH)
// libcurl verifies against by default; empty where it has none (the Windows
// system store). libcurl must have been started.
std::string default_trust_path(CURLINFO what);

bool is_folder(const std::string& path);

// Whether the file is a regular one (links followed), which can be opened
// and read again with the same result.
bool is_regular_file(const std::string& utf8_path);

}  // namespace engine_client::http
