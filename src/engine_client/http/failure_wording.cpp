/*
 * Turns a failed transfer's result code, and what was noted while it ran, into one line of text.
 * The leading words come from the code through failure_kind until a final head has arrived, and
 * are fixed after that; libcurl's detail and the trust note follow. No state is kept and nothing
 * is masked here: libcurl's text may quote an address with its password, so the caller must mask
 * the result.
 */
#include "engine_client/http/failure_wording.hpp"

#include "engine_client/http/http_client.hpp"
#include "vorla_base/ascii.hpp"

namespace engine_client::http {

bool is_http_url(std::string_view url) noexcept {
  return vorla_base::ascii::starts_with_ignoring_case(url, "http://") ||
         vorla_base::ascii::starts_with_ignoring_case(url, "https://");
}

// libcurl reports a redirect to a refused scheme and an answer without a
// status line (HTTP/0.9, garbage) alike, as an unsupported protocol; the
// address it last went for tells them apart.
std::string_view failure_kind(CURLcode code, std::string_view last_url) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return "error following redirect: too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (!is_http_url(last_url)) return "error following redirect: URL scheme is not allowed";
      return "invalid HTTP answer";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP3:
      return "invalid HTTP answer";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 error";
    case CURLE_GOT_NOTHING:
      return "connection closed without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "error receiving answer";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLE_SSL_CONNECT_ERROR:
      return "error trying to connect: TLS handshake failed";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return "error trying to connect";
    default:
      return "error sending request";
  }
}

std::string failure_text(const TransferFailure& f) {
  std::string what;
  if (f.final_head_arrived) {
    // The answer is known; only its body failed.
    what = f.code == CURLE_OPERATION_TIMEDOUT ? kTimedOut : "error reading response body";
  } else {
    what = failure_kind(f.code, f.last_url);
  }
  // Drops the text built so far, libcurl's included. With refused_streams at 0 or 1 the text
  // speaks of a closed connection, from 2 on of a refused stream.
  if (f.resend_refused) {
    return f.refused_streams > 1
               ? "HTTP/2 error: the server refused the stream"
               : "error sending request: connection closed before an answer arrived";
  }
  if (!f.libcurl_text.empty()) {
    what += ": ";
    // An empty error buffer gives way to the code's standard text, except on a time-out, whose
    // leading words suffice.
    what += f.libcurl_text;
  } else if (f.code != CURLE_OPERATION_TIMEDOUT) {
    what += ": ";
    what += curl_easy_strerror(f.code);
  }
  if (f.code == CURLE_PEER_FAILED_VERIFICATION && !f.trust_note.empty()) {
    what += " (";
    what += f.trust_note;
    what += ')';
  }
  return what;
}

}  // namespace engine_client::http
