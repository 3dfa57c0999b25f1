/*
 * Turns arbitrary bytes into unambiguous text for messages. The string functions share one loop,
 * which decodes a UTF-8 sequence at a time, then copies it, escapes it by code point, or falls
 * back to a hex escape for a single byte that decodes to nothing. A style value selects between
 * the two string forms. The single-byte functions skip decoding and follow their own rules.
 */
#include "vorla_base/text_escape.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace vorla_base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Always writes two digits, so the escape has a fixed width: 0x0A with the lowercase digits gives
// \x0a.
void append_hex_byte(std::string& out, unsigned char b, const char* digits) {
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

// Code points escaped as \u{...}: those that do not print (control, format,
// line and paragraph separators, spaces other than U+0020, private use,
// noncharacters and large unassigned areas) and the common marks that attach
// to the previous character (which would otherwise visually merge with the
// quote or the character before). A table of the common ranges rather than
// the full character database: the aim is an unambiguous message.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange kEscapedRanges[] = {
    {0x0080, 0x00A0},    {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0378, 0x0379},
    {0x0483, 0x0489},    {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},    {0x05C7, 0x05C7},   {0x0600, 0x0605},   {0x0610, 0x061A},
    {0x061C, 0x061C},    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DD},
    {0x06DF, 0x06E4},    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x070F, 0x070F},
    {0x0711, 0x0711},    {0x0730, 0x074A},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x0900, 0x0902},    {0x093A, 0x093A},   {0x093C, 0x093C},   {0x0941, 0x0948},
    {0x094D, 0x094D},    {0x0951, 0x0957},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},    {0x1680, 0x1680},   {0x180B, 0x180F},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x20D0, 0x20F0},    {0x3000, 0x3000},   {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},    {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0x1D185, 0x1D18B},  {0x1D1AA, 0x1D1AD}, {0x1E000, 0x1E02A}, {0x1E8D0, 0x1E8D6},
    {0x1E944, 0x1E94A},  {0x1F3FB, 0x1F3FF}, {0x2FA20, 0x2FFFF}, {0x3134B, 0x3134F},
    {0x323B0, 0x10FFFF},
};

// The binary search in needs_unicode_escape relies on this order, so a misplaced table entry stops
// the build. Ranges may be adjacent but must not share a code point.
constexpr bool ranges_sorted() {
  for (std::size_t i = 0; i < std::size(kEscapedRanges); ++i) {
    if (kEscapedRanges[i].first > kEscapedRanges[i].last) return false;
    if (i > 0 && kEscapedRanges[i - 1].last >= kEscapedRanges[i].first) return false;
  }
  return true;
}
static_assert(ranges_sorted(), "escaped code point ranges must be sorted and disjoint");

bool needs_unicode_escape(char32_t cp) {
  // The mask drops the plane and the lowest bit, so U+1FFFE and U+1FFFF both match.
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // the two noncharacters of every plane
  // Finds the first range that starts after cp, so only the one before it can hold cp. For U+0301
  // that is 0x0300 to 0x036F, a hit; for U+00E9 it is 0x00AD alone, a miss.
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  if (it == std::begin(kEscapedRanges)) return false;
  return cp <= std::prev(it)->last;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (0 when the byte
// there does not start one), with its code point in `cp`.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes, 0xC0 and 0xC1 (which could only begin overlong forms) and bytes from
    // 0xF5 up (beyond U+10FFFF) start no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read. The
  // caller keeps i below s.size(), so the subtraction cannot wrap.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. E0 80 AF, for instance,
  // decodes to 0x2F, below the minimum of 0x800 for three bytes. After a 0 return, cp may hold a
  // partial value and must not be used.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_unicode_escape(std::string& out, char32_t cp) {
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned nibble = (cp >> shift) & 0xF;
    if (nibble != 0 || started || shift == 0) {
      out += kLowerHex[nibble];
      started = true;
    }
  }
  out += '}';
}

enum class Style { kInput, kLiteral };

void append_escaped_as(std::string& out, std::string_view bytes, Style style) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp);
    // Only one byte is consumed, so decoding resumes right after it and no valid character is
    // swallowed: E2 82 41 becomes \xe2\x82A.
    if (len == 0) {
      append_hex_byte(out, static_cast<unsigned char>(bytes[i]), kLowerHex);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (cp) {
        case 0:
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\'':
          out += style == Style::kInput ? "\\'" : "'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if ((cp < 0x20 || cp == 0x7F) && style == Style::kLiteral) {
            append_unicode_escape(out, cp);
          } else if (cp < 0x20 || cp == 0x7F) {
            append_hex_byte(out, static_cast<unsigned char>(cp), kLowerHex);
          } else {
            out += static_cast<char>(cp);
          }
      }
    } else if (needs_unicode_escape(cp)) {
      append_unicode_escape(out, cp);
    } else {
      // A printable multi-byte character is copied as its original bytes, with no need to encode
      // it again.
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view bytes) {
  append_escaped_as(out, bytes, Style::kInput);
}

void append_quoted_literal(std::string& out, std::string_view text) {
  out += '"';
  append_escaped_as(out, text, Style::kLiteral);
  out += '"';
}

std::string quoted_text(std::string_view bytes) {
  std::string out = "\"";
  append_escaped(out, bytes);
  out += '"';
  return out;
}

// NUL has no case of its own here, so it gives \x00 where the string functions write \0.
std::string byte_text(unsigned char b) {
  switch (b) {
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\'':
      return "\\'";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  // Quotes and the backslash also lie in this printable range, so the switch above has to handle
  // them first. Bytes from 0x7F up take the hex form: 0xE9 gives \xE9.
  if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  std::string out;
  append_hex_byte(out, b, kUpperHex);
  return out;
}

std::string quoted_byte(char b) {
  return '"' + byte_text(static_cast<unsigned char>(b)) + '"';
}

}  // namespace vorla_base
