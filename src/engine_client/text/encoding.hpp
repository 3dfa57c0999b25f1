// Bytes to text by the WHATWG Encoding Standard: its labels, its encodings
// and its "decode", which a byte order mark overrides. The same tables on
// every platform, so that an answer decodes alike on Windows and Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine_client::text {

enum class Encoding : std::uint8_t {
#define VORLA_ENCODING(id, name) id,
#include "engine_client/text/encoding_list.inc"
#undef VORLA_ENCODING
};

// The encoding's name as the Standard writes it ("UTF-8", "Shift_JIS").
std::string_view encoding_name(Encoding encoding) noexcept;

// The encoding a label names: ASCII blanks around it are ignored and ASCII
// letters match in either case; nothing for a label the Standard lacks.
std::optional<Encoding> encoding_for_label(std::string_view label) noexcept;

// The value of the charset parameter of a MIME type such as a Content-Type
// value ("text/csv; charset=\"koi8-r\""); nothing when the type does not
// parse or has no such parameter.
std::optional<std::string> charset_parameter(std::string_view mime_type);

// Who replaces the ill-formed parts of UTF-8 text: decode, or a caller
// whose own UTF-8 reader replaces as the Standard does (one U+FFFD per
// maximal ill-formed part), which saves a pass over the text.
enum class Utf8Check : std::uint8_t { Here, ByCaller };

// The text of `bytes` as UTF-8: a byte order mark at the start chooses the
// encoding in place of `fallback` and is dropped; bytes that do not decode
// become U+FFFD (for UTF-8 with Utf8Check::ByCaller, they stay as they
// came). Takes the bytes so that UTF-8 is handed back without a copy.
std::string decode(std::string&& bytes, Encoding fallback, Utf8Check utf8 = Utf8Check::Here);

}  // namespace engine_client::text
