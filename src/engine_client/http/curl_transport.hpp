// The transport over libcurl: HTTP/1.1, and HTTP/2 where TLS offers it;
// certificates always verified; proxies as read from the environment; only
// http and https, for redirects too (at most 10 in a row); connections kept
// per client for reuse, and closed once idle for 90 seconds (checked
// whenever a request takes or returns a connection). An answer whose length
// is in doubt (two different Content-Length values) or whose head is too
// large fails, and its connection is closed. A stream an HTTP/2 server
// refused on a new connection is sent once more; one refused on a reused
// connection cannot be told from a connection that died after the request
// went out, so a POST fails there. Failure texts pass a mask that hides
// every password and credential the request carries, whatever libcurl
// wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine_client/http/http_client.hpp"
#include "engine_client/http/transport_settings.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::http {

// A request's total time limit in milliseconds as libcurl's option takes it
// (a long: 32 bits on Windows). A limit beyond its range becomes the largest
// it holds (about 24.8 days on Windows), never "none" (0).
long curl_timeout_ms(std::uint64_t milliseconds) noexcept;

// The TLS options of every connection (libcurl's SSL option bits).
long tls_options() noexcept;

// Fails only when libcurl cannot start, with its description.
vorla_base::Result<std::shared_ptr<Transport>> make_curl_transport(TransportSettings settings);

namespace testing {
// Makes the next make_curl_transport fail once: as libcurl refusing to
// start, or by throwing what the platform may throw.
enum class StartFault : std::uint8_t { None, Refused, OutOfMemory, SystemError };
void fail_next_start(StartFault fault);
// Makes libcurl's reallocations of more than `bytes` on the calling thread
// fail, as they would without memory (SIZE_MAX: none fails).
void fail_curl_reallocs_above(std::size_t bytes);
}  // namespace testing

}  // namespace engine_client::http
