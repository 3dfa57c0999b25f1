// Answer bodies as text, by the charset their Content-Type names.
#include "engine_client/calculation.hpp"
#include "engine_client/text/encoding.hpp"

namespace engine_client {

std::string decode_text(std::string body, const std::optional<std::string>& content_type) {
  std::optional<text::Encoding> encoding;
  if (content_type) {
    if (const auto charset = text::charset_parameter(*content_type)) encoding = text::encoding_for_label(*charset);
  }
  return text::decode(std::move(body), encoding.value_or(text::Encoding::Utf8));
}

}  // namespace engine_client
