#include "engine_client/http/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "engine_client/http/header_value.hpp"
#include "engine_client/http/url_check.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (vorla_base::ascii::equals_ignoring_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

namespace {

// `href`, the serialization of `written`, as texts show it. The
// serialization drops a default or empty port, or an empty password
// ("http://alice:80/S3cret@host/" is sent as "http://alice/S3cret@host/"),
// and with it the ':' where the written text's hidden password begins: a
// later ':' or none would show what the written text hides. Its dot
// segments may drop the path's part that holds the written text's last '@'
// ("…:6/x@Qz9/y@h/.." is sent as "…:6/x@Qz9/"): then its own last '@' is an
// earlier one, and what the written text hides would show after it. The
// serialization keeps every other '@' as typed (or writes it %40), so the
// two agree on the last '@' where they hold as many. Where the two differ
// in that, or before what they hide (but for case), the written text is
// shown.
std::string shown_sent(std::string_view written, std::string_view href) {
  // No '@', no password: every request's address passes here unparsed.
  if (written.find('@') != std::string_view::npos) {
    const auto hidden = password_as_hidden(written);
    const auto sent = userinfo_by_structure(href);
    const auto ats = [](std::string_view text) { return std::ranges::count(text, '@'); };
    if (hidden && (!sent || ats(href) != ats(written) ||
                   !vorla_base::ascii::equals_ignoring_case(href.substr(0, sent->password),
                                                            written.substr(0, hidden->begin)))) {
      return shown_url(written);
    }
  }
  return shown_url(href);
}

}  // namespace

std::string shown_address(std::string_view url) {
  // An address whose raw password the parser misreads is refused; its
  // serialization would carry the password in the path.
  if (check_written_password(url)) {
    if (auto parsed = parse_url(url)) return shown_sent(url, parsed->href());
  }
  return shown_url(url);
}

std::string describe_failure(std::string_view what, std::string_view url) {
  std::string text(what);
  text += " for url (";
  text += url;
  text += ')';
  return text;
}

Result<Response> HttpClient::send(Request request) const {
  auto address = parse_http_url(request.url);
  if (!address) {
    return Error{describe_failure("builder error: " + address.message(), shown_url(request.url))};
  }
  std::string url = address->href();
  std::string shown = shown_sent(request.url, url);
  for (const Header& h : request.headers) {
    if (!is_valid_header_name(h.name)) {
      return Error{describe_failure("builder error: invalid HTTP header name", shown)};
    }
    if (!is_valid_header_value(h.value)) {
      return Error{describe_failure("builder error: " + std::string(kInvalidHeaderValue), shown)};
    }
  }
  PreparedRequest prepared{request.method,
                           std::move(url),
                           std::move(shown),
                           {},
                           std::move(request.body),
                           request.timeout_seconds.value_or(timeout_seconds_),
                           vorla_base::CallDeadline::current()};
  prepared.headers.reserve(request.headers.size() + 2);
  if (request.header("Content-Type") == nullptr) {
    prepared.headers.push_back({"Content-Type", std::string(kDefaultContentType)});
  }
  if (request.header("Accept") == nullptr) {
    prepared.headers.push_back({"Accept", std::string(kDefaultAccept)});
  }
  for (Header& h : request.headers) prepared.headers.push_back(std::move(h));
  return transport_->send(prepared);
}

std::uint64_t time_left_ms(const PreparedRequest& request,
                           vorla_base::WaitClock::time_point now) noexcept {
  constexpr std::uint64_t kMax = UINT64_MAX / 1000;
  std::uint64_t ms = request.timeout_seconds > kMax ? UINT64_MAX : request.timeout_seconds * 1000;
  if (request.deadline) {
    if (*request.deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - now).count();
    ms = std::min(ms, static_cast<std::uint64_t>(left));
  }
  return ms;
}

std::string status_text(int status) {
  std::string_view reason;
  switch (status) {
    // clang-format off
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
      // clang-format on
  }
  std::string text = std::to_string(status);
  text += ' ';
  text += reason;
  return text;
}

}  // namespace engine_client::http
