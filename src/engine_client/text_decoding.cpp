// Answer bodies as text, by the charset their Content-Type names.
#include <algorithm>
#include <cctype>

#include "engine_client/calculation.hpp"
#include "vorla_client/utf8.hpp"

namespace engine_client {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// Well-formed UTF-8 kept, each maximal invalid part replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      // Runs of ASCII copied at once.
      std::size_t j = i + 1;
      while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out.append(in.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t len = 1;
    bool ok = need > 0;
    for (std::size_t k = 0; ok && k < need; ++k) {
      if (i + len >= in.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[i + len]);
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      ++len;
    }
    if (ok) {
      out.append(in.data() + i, len);
    } else {
      vorla_client::utf8::append(out, kReplacement);
    }
    i += len;
  }
  return out;
}

// Windows-1252 (which the labels latin1, iso-8859-1 and us-ascii name).
std::string from_windows_1252(std::string_view in) {
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    vorla_client::utf8::append(out, b >= 0x80 && b < 0xA0 ? static_cast<char32_t>(kHigh[b - 0x80]) : static_cast<char32_t>(b));
  }
  return out;
}

std::string from_utf16(std::string_view in, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  while (i + 1 < in.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const char32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        vorla_client::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    vorla_client::utf8::append(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < in.size()) vorla_client::utf8::append(out, kReplacement);
  return out;
}

std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  const std::string lower = ascii_lower(*content_type);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  auto trim = [](std::string& s, std::string_view chars) {
    s.erase(0, s.find_first_not_of(chars));
    s.erase(s.find_last_not_of(chars) + 1);
  };
  trim(value, " \t");
  trim(value, "\"");
  return value;
}

}  // namespace

std::string decode_text(std::string_view body, const std::optional<std::string>& content_type) {
  const std::string charset = charset_of(content_type);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii" ||
      charset == "windows-1252" || charset == "cp1252" || charset == "l1" || charset == "iso8859-1") {
    return from_windows_1252(body);
  }
  if (charset == "utf-16be") return from_utf16(body, true);
  if (charset == "utf-16le" || charset == "utf-16") return from_utf16(body, false);
  return lossy_utf8(body);
}

}  // namespace engine_client
