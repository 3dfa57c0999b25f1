// Texts from the operating system in UTF-8: Windows' UTF-16 strings and the
// system's error messages.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vorla_base::platform {

// The error's description. On Windows a system error's text comes from the
// wide message call, so that localised texts keep their letters; the trailing
// line break Windows adds is dropped.
std::string error_text(std::error_code code);

#if defined(_WIN32)
// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
// UTF-8 to UTF-16, invalid bytes replaced by U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
// The system's text for a Windows error code in one language (0: the
// user's), empty when the system has none.
std::string system_message(unsigned long code, unsigned short language = 0);
#endif

}  // namespace vorla_base::platform
