// libcurl's process-wide start, with its allocations passed through hooks
// of ours, and the one decision those hooks exist for: whether a failure
// libcurl reports as "out of memory" was a head line past its size limit.
#pragma once

#include <curl/curl.h>

namespace engine_client::http {

// Starts libcurl once per process (later calls return the first result);
// never undone, since worker threads may still hold handles while the
// process exits.
CURLcode start_libcurl();

// Forgets any failed allocation noted on this thread, before a transfer.
void forget_failed_allocations() noexcept;

// Whether `code`, the result of the transfer on `h`, means that libcurl gave
// up on an answer's head at its line limit, after the request went out.
bool head_line_past_limit(CURLcode code, CURL* h);

}  // namespace engine_client::http
