// Full Unicode lower-casing of UTF-8 text, by code point (the context rule
// of a final capital sigma aside). Bytes that are not valid UTF-8 pass
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vorla_base {

std::string to_lower_unicode(std::string_view utf8);

}  // namespace vorla_base
