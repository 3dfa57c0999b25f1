#include "engine_client/http/answer_heads.hpp"

#include <algorithm>

#include "vorla_base/ascii.hpp"

namespace engine_client::http {

bool AnswerHeads::read_line(std::string_view text) {
  const std::size_t n = text.size();
  const bool status_line = text.starts_with("HTTP/");
  // Each answer's head is counted on its own: a chain of redirects and
  // interim answers may be large where none of them is.
  bytes_ = status_line ? n : bytes_ + n;
  if (bytes_ > kMaxBytes) {
    too_large_ = true;
    return false;
  }
  if (status_line) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first blank.
    const std::size_t blank = std::min(text.find(' '), n);
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4 && i < n; ++i) {
      if (!vorla_base::ascii::is_digit(text[i])) break;
      status = status * 10 + (text[i] - '0');
    }
    status_ = status;
    location_ = false;
    complete_ = false;
    content_length_.clear();
  } else if (text == "\r\n" || text == "\n") {
    complete_ = true;
  } else if (complete_) {
    // Trailer fields after a body.
  } else if (vorla_base::ascii::starts_with_ignoring_case(text, "location:")) {
    location_ = true;
  } else if (vorla_base::ascii::starts_with_ignoring_case(text, "content-length:")) {
    if (!same_length(text.substr(15))) {
      lengths_differ_ = true;
      return false;
    }
  }
  return true;
}

std::size_t AnswerHeads::line(char* data, std::size_t size, std::size_t count,
                              void* self) noexcept {
  const std::size_t n = size * count;
  // Fewer bytes than given: the transfer fails.
  return static_cast<AnswerHeads*>(self)->read_line(std::string_view(data, n)) ? n : 0;
}

// Whether every value of a Content-Length line ("17", "17, 17") is the
// head's first one (RFC 9112: a list of one value repeated stands for it).
bool AnswerHeads::same_length(std::string_view values) {
  while (!values.empty()) {
    const std::size_t comma = std::min(values.find(','), values.size());
    std::string_view value = values.substr(0, comma);
    values.remove_prefix(std::min(values.size(), comma + 1));
    constexpr std::string_view kBlanks = " \t\r\n";
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
    value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
    if (content_length_.empty()) {
      content_length_ = value;
    } else if (value != content_length_) {
      return false;
    }
  }
  return true;
}

}  // namespace engine_client::http
