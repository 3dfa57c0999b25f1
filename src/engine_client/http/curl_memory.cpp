#include "engine_client/http/curl_memory.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine_client/http/curl_transport.hpp"

namespace engine_client::http {

namespace {

// libcurl reports a line of an answer's head past its size limit as it
// reports a failed allocation (CURLE_OUT_OF_MEMORY, and no text). Its
// allocations pass through these, so that a real failure is known: each
// thread notes its own. Where another user of libcurl in the process (or
// another module built on this library) started it first, these are not
// used, and nothing is noted.
thread_local bool allocation_failed = false;
std::atomic<bool> allocations_noted{false};
thread_local std::size_t failing_reallocs_above = SIZE_MAX;  // tests only

void* noted(void* allocated, bool asked) noexcept {
  if (allocated == nullptr && asked) allocation_failed = true;
  if (!allocations_noted.load(std::memory_order_relaxed)) allocations_noted.store(true);
  return allocated;
}
void* tracked_malloc(std::size_t size) {
  return noted(std::malloc(size), size != 0);
}
void tracked_free(void* p) {
  std::free(p);
}
void* tracked_realloc(void* p, std::size_t size) {
  if (size > failing_reallocs_above) return noted(nullptr, true);
  return noted(std::realloc(p, size), size != 0);
}
void* tracked_calloc(std::size_t count, std::size_t size) {
  return noted(std::calloc(count, size), count != 0 && size != 0);
}
char* tracked_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tracked_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

CURLcode start_libcurl() {
  static const CURLcode code =
      curl_global_init_mem(CURL_GLOBAL_DEFAULT, &tracked_malloc, &tracked_free, &tracked_realloc,
                           &tracked_strdup, &tracked_calloc);
  return code;
}

void forget_failed_allocations() noexcept {
  allocation_failed = false;
}

// libcurl gave up on an answer's head at its line limit: a request had gone
// out, and libcurl says so (8.6 on) or reports an allocation that failed
// while none did. Where its allocations are not seen, memory is asked for
// instead: a block far larger than libcurl's limit that can be had now says
// memory was there.
bool head_line_past_limit(CURLcode code, CURL* h) {
  long sent = 0;
  if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent == 0) return false;
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  if (code != CURLE_OUT_OF_MEMORY) return false;
  if (allocations_noted.load()) return !allocation_failed;
  constexpr std::size_t kFarLarger = std::size_t{16} << 20;
  return std::unique_ptr<char[]>(new (std::nothrow) char[kFarLarger]) != nullptr;
}

namespace testing {
void fail_curl_reallocs_above(std::size_t bytes) {
  failing_reallocs_above = bytes;
}
}  // namespace testing

}  // namespace engine_client::http
