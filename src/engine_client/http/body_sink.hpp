// Where libcurl writes an answer's body.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace engine_client::http {

// Nothing may unwind through libcurl's C frames: a body that does not fit
// in memory ends the transfer, and the allocation failure is raised again
// once libcurl has returned (`out_of_memory`).
struct BodySink {
  CURL* handle;
  std::string* body;
  bool sized = false;
  bool out_of_memory = false;

  // libcurl's write callback; `self` is the sink. The body's room is taken
  // once, from Content-Length, so that a large answer is not copied as it
  // grows.
  static std::size_t append(char* data, std::size_t size, std::size_t count, void* self) noexcept;
};

}  // namespace engine_client::http
