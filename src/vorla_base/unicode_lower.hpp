// Full Unicode lower-casing of UTF-8 text: each code point's lower case, and
// a capital sigma in its final form (U+03C2) where a cased letter comes
// before it and none after it, case-ignorable characters between them
// skipped. The same text as Python's str.lower for the Unicode version of
// the tables (kUnicodeVersion), on every platform and interpreter. Bytes that
// are not valid UTF-8 pass through unchanged and count as neither cased nor
// case-ignorable.
#pragma once

#include <string>
#include <string_view>

namespace vorla_base {

std::string to_lower_unicode(std::string_view utf8);

// The Unicode version the tables follow, such as "14.0.0".
std::string_view unicode_lower_version() noexcept;

}  // namespace vorla_base
