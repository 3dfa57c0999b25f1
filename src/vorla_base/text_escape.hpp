// Input text shown inside error messages. Readers may be handed any bytes
// (invalid UTF-8, NULs, controls); the messages must stay readable and
// unambiguous, so anything that would not print as itself is escaped.
#pragma once

#include <string>
#include <string_view>

namespace vorla_base {

// `bytes` escaped, without quotes: printable text as itself; `\0`, `\t`,
// `\r`, `\n`, `\'`, `\"`, `\\`; `\x` and two lowercase hex digits for other
// ASCII controls and for each byte that is not part of well-formed UTF-8;
// `\u{…}` (lowercase hex) for characters that do not print or that attach to
// the character before them.
void append_escaped(std::string& out, std::string_view bytes);

// `bytes` escaped as above, within double quotes.
std::string quoted_text(std::string_view bytes);

// `text` as a quoted literal, the form used for texts in read errors and in
// the diagnostic text of values: like append_escaped within double quotes,
// except that the single quote stays as it is and other ASCII controls are
// written `\u{h}`.
void append_quoted_literal(std::string& out, std::string_view text);

// One byte on its own: a space or printable ASCII as itself, `\t`, `\r`,
// `\n`, `\'`, `\"`, `\\`, else `\x` and two uppercase hex digits (a NUL or
// the first byte of a multi-byte character too).
std::string byte_text(unsigned char b);

// byte_text within double quotes.
std::string quoted_byte(char b);

}  // namespace vorla_base
