// The one platform file for texts the operating system gives.
#include "vorla_base/platform/system_text.hpp"

#include <cstdint>

#include "vorla_base/utf8.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#endif

namespace vorla_base::platform {

#if defined(_WIN32)

// Works in one pass and never fails: a valid surrogate pair becomes one code point, and every
// other unit is converted on its own.
std::string wide_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    // A pair needs a unit after the high half. For D83D DE00 the sum is 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        vorla_base::utf8::append(
            out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        // Steps over the low half, which the next round would otherwise take for an unpaired
        // surrogate.
        ++i;
        continue;
      }
    }
    const bool unpaired = unit >= 0xD800 && unit <= 0xDFFF;
    vorla_base::utf8::append(out, static_cast<char32_t>(unpaired ? 0xFFFD : unit));
  }
  return out;
}

std::wstring utf8_to_wide(std::string_view text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // With no output buffer the call only measures. The explicit input size means that no terminator
  // is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::string system_message(unsigned long code, unsigned short language) {
  struct LocalDeleter {
    void operator()(wchar_t* p) const noexcept { LocalFree(p); }
  };
  wchar_t* raw = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer's address in `raw`, hence the cast.
  // IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalDeleter> owned(raw);
  if (length == 0 || !owned) return {};
  std::wstring_view text(owned.get(), length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  return wide_to_utf8(text);
}

#endif

std::string error_text(std::error_code code) {
#if defined(_WIN32)
  // Only system-category values are Windows error codes. Other categories, and codes without a
  // system text, use the category's own message.
  if (code.category() == std::system_category()) {
    std::string text = system_message(static_cast<unsigned long>(code.value()));
    if (!text.empty()) return text;
  }
#endif
  return code.message();
}

}  // namespace vorla_base::platform
