// The HTTP client of one API client: requests go through a transport (the
// pooled libcurl one, or a fake in tests) after the client has added its
// default headers and time limit and checked every address and header.
//
//   HttpClient client(make_curl_transport(settings), timeout_seconds);
//   Request r{.method = Method::Get, .url = "https://issuer/.well-known/..."};
//   Result<Response> answer = client.send(std::move(r));
//
// Copies share the transport and with it the connection pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_base/wait.hpp"

namespace engine_client::http {

enum class Method : std::uint8_t { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  // Headers the request sets itself; a default header of the same name
  // (compared without regard to ASCII case) is then left out.
  std::vector<Header> headers;
  std::string body;
  // Replaces the client's total time limit for this request.
  std::optional<std::uint64_t> timeout_seconds;

  // The value of the header `name` set on the request, if any.
  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 0;
  // The Content-Type of the final answer, when it has one.
  std::optional<std::string> content_type;
  std::string body;
  // Set when the status and headers arrived and then the body failed: the
  // description of that failure. `body` then holds what arrived before.
  std::optional<std::string> body_failure = std::nullopt;
};

// What a request looks like once the client has completed it: the address
// parsed, every header checked, the time limit in whole seconds (0 means no
// time at all) and the deadline of the call it serves.
struct PreparedRequest {
  Method method;
  // The serialization of the parsed address: what is sent.
  std::string url;
  // The same as failure descriptions show it: no password, no line break.
  std::string shown_url;
  std::vector<Header> headers;
  std::string body;
  std::uint64_t timeout_seconds;
  // The request ends here at the latest: one of several a call makes (a
  // token, a discovery, the calculation) gets what is left of the call's
  // limit, not a limit of its own. None outside a call.
  std::optional<vorla_base::WaitClock::time_point> deadline = std::nullopt;
};

// The request's time limit in milliseconds from `now`: its own limit, cut
// to what is left until its deadline; 0 when no time is left.
std::uint64_t time_left_ms(const PreparedRequest& request,
                           vorla_base::WaitClock::time_point now) noexcept;

// Sends one prepared request. Failures are one line naming the kind of
// failure and the address as shown; they never hold header values, the
// body or the address's password.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual vorla_base::Result<Response> send(const PreparedRequest& request) = 0;
};

// Settings the client adds to every request.
inline constexpr std::string_view kDefaultContentType = "application/json";
inline constexpr std::string_view kDefaultAccept = "*/*";

class HttpClient {
 public:
  HttpClient(std::shared_ptr<Transport> transport, std::uint64_t timeout_seconds)
      : transport_(std::move(transport)), timeout_seconds_(timeout_seconds) {}

  // Parses the address (the serialization is what is sent), adds the
  // default headers the request does not set, applies the time limit and
  // the deadline of the call the thread serves (CallDeadline), refuses
  // addresses that are not absolute http or https and header names or
  // values that could not be sent as they are, then sends. A refused
  // request reaches no transport. Failure descriptions show the address
  // through `shown_url`.
  vorla_base::Result<Response> send(Request request) const;

  std::uint64_t timeout_seconds() const noexcept { return timeout_seconds_; }
  // A copy, sharing the transport, whose requests get `seconds` as their limit.
  HttpClient with_timeout(std::uint64_t seconds) const { return HttpClient(transport_, seconds); }

 private:
  std::shared_ptr<Transport> transport_;
  std::uint64_t timeout_seconds_;
};

// A request address as records and texts show it: the serialization the
// request is sent to when the address parses and check_written_password
// accepts it (unless it lost the ':' before a hidden password with a
// default port), else the text as written;
// either way without the password and without line breaks (`shown_url`).
std::string shown_address(std::string_view url);

// The words of failures every transport reports alike, and of waits that
// end the same way before a request is made.
inline constexpr std::string_view kTimedOut = "operation timed out";
inline constexpr std::string_view kInterrupted = "request interrupted";

// "{what} for url ({url})": the shape of every failure description.
std::string describe_failure(std::string_view what, std::string_view url);

// The status with its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

}  // namespace engine_client::http
