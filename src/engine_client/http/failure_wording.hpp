// How a failed transfer is described: what happened, in the words every
// description starts with.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace engine_client::http {

// Whether `url` is one that requests may go to.
bool is_http_url(std::string_view url) noexcept;

// The kind of failure `code` stands for; `last_url` is the address libcurl
// last went for.
std::string_view failure_kind(CURLcode code, std::string_view last_url);

// What is known of a transfer that failed.
struct TransferFailure {
  CURLcode code;
  bool final_head_arrived;        // only the body failed
  std::string_view last_url;      // the address libcurl last went for
  std::string_view libcurl_text;  // its error buffer, or empty
  bool resend_refused;            // the resend guard stopped an attempt
  int refused_streams;            // HTTP/2 streams the server refused
  std::string_view trust_note;    // why SSL_CERT_FILE added nothing, or empty
};

// The description of the failure, before the address is added. A failed
// verification says why SSL_CERT_FILE added nothing, where it did not.
std::string failure_text(const TransferFailure& failure);

}  // namespace engine_client::http
