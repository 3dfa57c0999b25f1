#include "engine_client/http/body_sink.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>

namespace engine_client::http {

namespace {

// A large body is written once from end to end: on Linux, large pages
// spare the thousands of page faults that first writes cost. Elsewhere,
// and where the system declines, nothing changes.
void ask_for_large_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

// The length is only a hint: a body that runs longer still grows, a claim
// past kMaxReserve is not trusted up front, and room that cannot be had is
// not needed yet.
std::size_t BodySink::append(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
  auto& sink = *static_cast<BodySink*>(self);
  const std::size_t n = size * count;
  if (!sink.sized) {
    sink.sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      try {
        sink.body->reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
        ask_for_large_pages(sink.body->data(), sink.body->capacity());
      } catch (const std::exception&) {  // std::bad_alloc, std::length_error
      }
    }
  }
  try {
    sink.body->append(data, n);
  } catch (const std::exception&) {  // std::bad_alloc, std::length_error
    sink.out_of_memory = true;
    return 0;  // fewer bytes than given: the transfer fails
  }
  return n;
}

}  // namespace engine_client::http
