// Answer bodies as text, by the charset their Content-Type names.
#include "engine_client/calculation.hpp"

namespace engine_client {

std::string decode_text(std::string body, const std::optional<std::string>& content_type, text::Utf8Check utf8) {
  std::optional<text::Encoding> encoding;
  if (content_type) {
    if (const auto charset = text::charset_parameter(*content_type)) encoding = text::encoding_for_label(*charset);
  }
  return text::decode(std::move(body), encoding.value_or(text::Encoding::Utf8), utf8);
}

}  // namespace engine_client
