// What arrived of an exchange's answer heads, and the rules they must keep.
// libcurl hands every head line over: interim answers (1xx), the redirects
// it follows and the final answer, in that order. A head whose length
// cannot be known for sure (Content-Length values that differ), or a head
// past a size no real server sends, end the transfer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine_client::http {

class AnswerHeads {
 public:
  // The limit on one answer's head, its trailer fields included. libcurl's
  // own limits stay: one line past 100 KiB, and (7.88) the heads of a whole
  // exchange past 300 KiB, fail in libcurl, with libcurl's description for
  // the latter.
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Takes one head line as libcurl gives it (with its line end); false when
  // the transfer must end here (see lengths_differ and too_large).
  bool read_line(std::string_view text);

  // libcurl's header callback; `self` is the heads.
  static std::size_t line(char* data, std::size_t size, std::size_t count, void* self) noexcept;

  int status() const noexcept { return status_; }
  // The latest head ended with its blank line.
  bool complete() const noexcept { return complete_; }
  bool lengths_differ() const noexcept { return lengths_differ_; }
  bool too_large() const noexcept { return too_large_; }

  bool is_redirect() const noexcept {
    return status_ >= 300 && status_ <= 399 && status_ != 304 && location_;
  }
  // The final answer's status and headers are all in: what fails from here
  // on is its body.
  bool final_head_arrived() const noexcept { return complete_ && status_ >= 200 && !is_redirect(); }

 private:
  bool same_length(std::string_view values);

  int status_ = 0;         // of the latest head
  bool location_ = false;  // the latest head names a Location
  bool complete_ = false;
  std::string content_length_;  // the latest head's first Content-Length value
  std::size_t bytes_ = 0;       // of the latest head so far
  bool lengths_differ_ = false;
  bool too_large_ = false;
};

}  // namespace engine_client::http
