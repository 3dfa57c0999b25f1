#include "vorla_client/model/civil_time.hpp"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <utility>

namespace vorla_client {
namespace {

// ---------------------------------------------------------------------------
// Quoting of input text inside messages. The input may be any bytes; the
// messages must stay readable and unambiguous, so anything that would not
// print as itself is escaped.

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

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
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0378, 0x0379},
    {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0600, 0x0605},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DD},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x070F, 0x070F},
    {0x0711, 0x0711},   {0x0730, 0x074A},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x0900, 0x0902},   {0x093A, 0x093A},   {0x093C, 0x093C},   {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x1680, 0x1680},   {0x180B, 0x180F},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x20D0, 0x20F0},   {0x3000, 0x3000},   {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1E000, 0x1E02A}, {0x1E8D0, 0x1E8D6},
    {0x1E944, 0x1E94A}, {0x1F3FB, 0x1F3FF}, {0x2FA20, 0x2FFFF}, {0x3134B, 0x3134F},
    {0x323B0, 0x10FFFF},
};

constexpr bool ranges_sorted() {
  for (std::size_t i = 0; i < std::size(kEscapedRanges); ++i) {
    if (kEscapedRanges[i].first > kEscapedRanges[i].last) return false;
    if (i > 0 && kEscapedRanges[i - 1].last >= kEscapedRanges[i].first) return false;
  }
  return true;
}
static_assert(ranges_sorted(), "escaped code point ranges must be sorted and disjoint");

bool needs_unicode_escape(char32_t cp) {
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // the two noncharacters of every plane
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
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The escaped form of `bytes` without surrounding quotes: printable text as
// itself, the usual backslash escapes, \x.. (lowercase) for other ASCII
// controls and for bytes that are not well-formed UTF-8, \u{..} otherwise.
void append_escaped(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) {
      append_hex_byte(out, static_cast<unsigned char>(bytes[i]), kLowerHex);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (cp) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            append_hex_byte(out, static_cast<unsigned char>(cp), kLowerHex);
          } else {
            out += static_cast<char>(cp);
          }
      }
    } else if (needs_unicode_escape(cp)) {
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
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  append_escaped(out, bytes);
  out += '"';
  return out;
}

// One byte on its own, as the digit and separator messages show it.
std::string byte_text(unsigned char b) {
  switch (b) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\'': return "\\'";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  std::string out;
  append_hex_byte(out, b, kUpperHex);
  return out;
}

std::string quoted_byte(char b) { return '"' + byte_text(static_cast<unsigned char>(b)) + '"'; }

// ---------------------------------------------------------------------------
// Calendar and ranges.

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::string range_message(std::string_view name, long long value, long long low, long long high) {
  std::string out = "parameter '";
  out += name;
  out += "' with value " + std::to_string(value) + " is not in the required range of " +
         std::to_string(low) + "..=" + std::to_string(high);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// ---------------------------------------------------------------------------
// The reader. Each step either advances `pos_` or records a message in
// `error_` and returns false; enclosing steps prepend their context.

struct ParsedText {
  CivilDateTime value{};
  bool zulu = false;
};

class CivilTextReader {
 public:
  explicit CivilTextReader(std::string_view text) : text_(text) {}

  bool read(ParsedText& out) {
    if (!read_date(out.value.date)) return false;
    if (!at_end() && (peek(' ') || peek('T') || peek('t'))) {
      ++pos_;
      if (!read_time(out.value)) return false;
      if (peek('Z') || peek('z')) {
        ++pos_;
        out.zulu = true;
      } else if (peek('+') || peek('-')) {
        if (!read_numeric_offset(/*subminute=*/true)) return false;
      }
    }
    if (!read_annotations()) return false;
    if (!at_end()) {
      std::string message = "parsed value '";
      append_escaped(message, text_.substr(0, pos_));
      return fail(message + "', but unparsed input " + quoted(text_.substr(pos_)) +
                  " remains (expected no unparsed input)");
    }
    return true;
  }

  std::string take_error() { return std::move(error_); }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t remaining() const { return text_.size() - pos_; }
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }
  bool consume(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool two_digits_next() const {
    return remaining() >= 2 && is_digit(text_[pos_]) && is_digit(text_[pos_ + 1]);
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool context(std::string_view outer) {
    error_.insert(0, std::string(outer) + ": ");
    return false;
  }

  // The decimal value of `field`, all of whose bytes must be digits.
  bool digits_value(std::string_view field, int& value) {
    value = 0;
    for (char c : field) {
      if (!is_digit(c)) {
        return fail("invalid digit, expected 0-9 but got " +
                    byte_text(static_cast<unsigned char>(c)));
      }
      value = value * 10 + (c - '0');
    }
    return true;
  }

  // A field of exactly `width` digits named `what` ("month", "hours", ...).
  bool read_digits(std::size_t width, std::string_view end_message, std::string_view what,
                   std::string_view width_word, int& value) {
    if (remaining() < width) return fail(std::string(end_message));
    const std::string_view field = text_.substr(pos_, width);
    if (!digits_value(field, value)) {
      return context("failed to parse " + quoted(field) + " as " + std::string(what) + " (a " +
                     std::string(width_word) + " digit integer)");
    }
    pos_ += width;
    return true;
  }

  bool check_range(int value, std::string_view name, int low, int high,
                   std::string_view invalid_context) {
    if (value >= low && value <= high) return true;
    fail(range_message(name, value, low, high));
    return context(invalid_context);
  }

  // Two digits within [low, high]; the range name equals `what`.
  bool read_two_digit_field(std::string_view end_message, std::string_view what, int low,
                            int high, std::string_view invalid_context, int& value) {
    return read_digits(2, end_message, what, "two", value) &&
           check_range(value, what, low, high, invalid_context);
  }

  bool read_year(int& year) {
    constexpr std::string_view kNoYear =
        "expected four digit year (or leading sign for six digit year), but found end of input";
    if (at_end()) return fail(std::string(kNoYear));
    if (!peek('+') && !peek('-')) {
      return read_digits(4, kNoYear, "year", "four", year);
    }
    const bool negative = peek('-');
    ++pos_;
    int magnitude;
    if (!read_digits(6, "expected six digit year (because of a leading sign), but found end of input",
                     "year", "six", magnitude) ||
        !check_range(magnitude, "year", -9999, 9999, "year is not valid")) {
      return false;
    }
    if (negative && magnitude == 0) {
      return fail(
          "year zero must be written without a sign or a positive sign, but not a negative sign");
    }
    year = negative ? -magnitude : magnitude;
    return true;
  }

  bool read_date(CivilDate& date) {
    const auto in_date = [&](std::string_view what) {
      return context(std::string(what) + quoted(text_));
    };
    int year;
    if (!read_year(year)) return in_date("failed to parse year in date ");
    const bool extended = consume('-');
    int month;
    if (!read_two_digit_field("expected two digit month, but found end of input", "month", 1, 12,
                              "month is not valid", month)) {
      return in_date("failed to parse month in date ");
    }
    if (!read_month_separator(extended)) return context("failed to parse separator after month");
    int day;
    if (!read_two_digit_field("expected two digit day, but found end of input", "day", 1, 31,
                              "day is not valid", day)) {
      return in_date("failed to parse day in date ");
    }
    const int length = days_in_month(year, month);
    if (day > length) {
      fail(range_message("day", day, 1, length));
      return context("date parsed from " + quoted(text_) + " is not valid");
    }
    date = CivilDate{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day)};
    return true;
  }

  bool read_month_separator(bool extended) {
    if (!extended) {
      if (peek('-')) {
        return fail(
            "expected no separator after month since none was found after the year, but found a "
            "'-' separator");
      }
      return true;
    }
    if (at_end()) return fail("expected '-' separator, but found end of input");
    if (!consume('-')) {
      return fail("expected '-' separator, but found " + quoted_byte(text_[pos_]) + " instead");
    }
    return true;
  }

  // `.5` or `,123456789`: up to nine digits, the leading digits of the
  // nanosecond; a further digit is left for the caller to refuse.
  bool read_fraction(std::uint32_t& nanosecond) {
    if (!peek('.') && !peek(',')) return true;
    ++pos_;
    std::uint32_t value = 0;
    int count = 0;
    while (count < 9 && !at_end() && is_digit(text_[pos_])) {
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) {
      return fail(
          "found decimal after seconds component, but did not find any decimal digits after "
          "decimal");
    }
    for (; count < 9; ++count) value *= 10;
    nanosecond = value;
    return true;
  }

  bool read_time(CivilDateTime& out) {
    const std::size_t start = pos_;
    const auto in_time = [&](std::string_view part) {
      return context("failed to parse " + std::string(part) + " in time " +
                     quoted(text_.substr(start)));
    };
    int hour;
    if (!read_two_digit_field("expected two digit hour, but found end of input", "hour", 0, 23,
                              "hour is not valid", hour)) {
      return in_time("hour");
    }
    out.hour = static_cast<std::uint8_t>(hour);
    const bool extended = consume(':');
    if (!extended && !two_digits_next()) return true;
    int minute;
    if (!read_two_digit_field("expected two digit minute, but found end of input", "minute", 0, 59,
                              "minute is not valid", minute)) {
      return in_time("minute");
    }
    out.minute = static_cast<std::uint8_t>(minute);
    if (extended ? !consume(':') : !two_digits_next()) return true;
    int second;
    if (!read_digits(2, "expected two digit second, but found end of input", "second", "two",
                     second)) {
      return in_time("second");
    }
    if (second == 60) second = 59;  // a leap second is kept as the last ordinary one
    if (!check_range(second, "second", 0, 59, "second is not valid")) return in_time("second");
    out.second = static_cast<std::uint8_t>(second);
    if (!read_fraction(out.nanosecond)) return in_time("fractional nanoseconds");
    return true;
  }

  // `+05`, `-0530`, `+05:30:15.5`; read and thrown away. Inside a time-zone
  // annotation only whole minutes are allowed (`subminute` false).
  bool read_numeric_offset(bool subminute) {
    const std::size_t start = pos_;
    const auto in_offset = [&](std::string_view part) {
      return context("failed to parse " + std::string(part) + " in UTC numeric offset " +
                     quoted(text_.substr(start)));
    };
    ++pos_;  // the sign
    int value;
    if (!read_two_digit_field("expected two digit hour after sign, but found end of input",
                              "hours", 0, 25, "offset hours are not valid", value)) {
      return in_offset("hours");
    }
    const bool extended = consume(':');
    if (!extended && !two_digits_next()) return true;
    if (!read_two_digit_field("expected two digit minute after hours, but found end of input",
                              "minutes", 0, 59, "minutes are not valid", value)) {
      return in_offset("minutes");
    }
    if (!subminute) {
      if (peek(':')) {
        return fail("subminute precision for UTC numeric offset " + quoted(text_.substr(start)) +
                    " is not enabled in this context (must provide only integral minutes)");
      }
      return true;
    }
    if (extended ? !consume(':') : !two_digits_next()) return true;
    if (!read_two_digit_field("expected two digit second after hours, but found end of input",
                              "seconds", 0, 59, "time zone offset seconds are not valid", value)) {
      return in_offset("seconds");
    }
    std::uint32_t ignored = 0;
    if (!read_fraction(ignored)) return in_offset("fractional nanoseconds");
    return true;
  }

  bool read_annotations() {
    if (!read_time_zone_annotation()) return false;
    while (peek('[')) {
      if (!read_key_value_annotation()) return false;
    }
    return true;
  }

  // `[Europe/Paris]`, `[!+05:30]`. A first component followed by `=` means
  // the bracket is a key-value annotation: rewind and let that reader have it.
  bool read_time_zone_annotation() {
    if (!peek('[')) return true;
    const std::size_t open = pos_;
    ++pos_;
    consume('!');
    if (peek('+') || peek('-')) {
      return read_numeric_offset(/*subminute=*/false) && read_time_zone_close();
    }
    if (!read_time_zone_component()) return false;
    if (peek('=')) {
      pos_ = open;
      return true;
    }
    while (consume('/')) {
      if (!read_time_zone_component()) return false;
    }
    return read_time_zone_close();
  }

  bool read_time_zone_component() {
    if (at_end()) {
      return fail(
          "expected the start of an RFC 9557 annotation or IANA time zone component name, but "
          "found end of input instead");
    }
    const char first = text_[pos_];
    if (!is_alpha(first) && first != '_' && first != '.') {
      return fail(
          "expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 "
          "annotation or time zone component name, but found " +
          quoted_byte(first) + " instead");
    }
    ++pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (!is_alnum(c) && c != '_' && c != '-' && c != '.' && c != '+') break;
      ++pos_;
    }
    return true;
  }

  bool read_time_zone_close() {
    if (at_end()) {
      return fail(
          "expected an ']' after parsing an RFC 9557 time zone annotation, but found end of input "
          "instead");
    }
    if (!consume(']')) {
      return fail("expected an ']' after parsing an RFC 9557 time zone annotation, but found " +
                  quoted_byte(text_[pos_]) + " instead");
    }
    return true;
  }

  // `[u-ca=iso8601]`; refused when marked critical, since none is supported.
  bool read_key_value_annotation() {
    ++pos_;  // the '['
    const bool critical = consume('!');
    const std::size_t key_start = pos_;
    if (at_end()) {
      return fail("expected the start of an RFC 9557 annotation key, but found end of input instead");
    }
    const char first = text_[pos_];
    if (!(first >= 'a' && first <= 'z') && first != '_') {
      return fail(
          "expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 "
          "annotation key, but found " +
          quoted_byte(first) + " instead");
    }
    ++pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (!(c >= 'a' && c <= 'z') && !is_digit(c) && c != '-' && c != '_') break;
      ++pos_;
    }
    const std::string_view key = text_.substr(key_start, pos_ - key_start);
    if (at_end()) {
      return fail(
          "expected an '=' after parsing an RFC 9557 annotation key, but found end of input "
          "instead");
    }
    if (peek('/')) {
      return fail(
          "expected an '=' after parsing an RFC 9557 annotation key, but found / instead (time "
          "zone annotations must come first)");
    }
    if (!consume('=')) {
      return fail("expected an '=' after parsing an RFC 9557 annotation key, but found " +
                  quoted_byte(text_[pos_]) + " instead");
    }
    do {
      if (at_end()) {
        return fail(
            "expected the start of an RFC 9557 annotation value, but found end of input instead");
      }
      if (!is_alnum(text_[pos_])) {
        return fail(
            "expected alphanumeric ASCII byte at the start of an RFC 9557 annotation value, but "
            "found " +
            quoted_byte(text_[pos_]) + " instead");
      }
      while (!at_end() && is_alnum(text_[pos_])) ++pos_;
    } while (consume('-'));
    if (at_end()) {
      return fail(
          "expected an ']' after parsing an RFC 9557 annotation key and value, but found end of "
          "input instead");
    }
    if (!consume(']')) {
      return fail("expected an ']' after parsing an RFC 9557 annotation key and value, but found " +
                  quoted_byte(text_[pos_]) + " instead");
    }
    if (critical) {
      return fail("found unsupported RFC 9557 annotation with key " + quoted(key) +
                  " with the critical flag ('!') set");
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// `noun` ends the Zulu refusal: "civil date" or "civil datetime".
Result<CivilDateTime> parse_text(std::string_view text, std::string_view noun) {
  CivilTextReader reader(text);
  ParsedText parsed;
  if (!reader.read(parsed)) return Error{reader.take_error()};
  if (parsed.zulu) {
    return Error{
        "cannot parse civil date from string with a Zulu offset, parse as an instant and convert "
        "to a " +
        std::string(noun) + " instead"};
  }
  return parsed.value;
}

void append_two_digits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// `value` zero-padded to `width` digits (value < 10^width).
void append_padded(std::string& out, unsigned value, int width) {
  char buffer[10];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

}  // namespace

Result<CivilDate> make_civil_date(int year, int month, int day) {
  if (year < -9999 || year > 9999) return Error{range_message("year", year, -9999, 9999)};
  if (month < 1 || month > 12) return Error{range_message("month", month, 1, 12)};
  if (day < 1 || day > 31) return Error{range_message("day", day, 1, 31)};
  const int length = days_in_month(year, month);
  if (day > length) return Error{range_message("day", day, 1, length)};
  return CivilDate{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(month),
                   static_cast<std::uint8_t>(day)};
}

Result<CivilDateTime> make_civil_date_time(int year, int month, int day, int hour, int minute,
                                           int second, long long nanosecond) {
  Result<CivilDate> date = make_civil_date(year, month, day);
  if (!date) return std::move(date).error();
  if (hour < 0 || hour > 23) return Error{range_message("hour", hour, 0, 23)};
  if (minute < 0 || minute > 59) return Error{range_message("minute", minute, 0, 59)};
  if (second < 0 || second > 59) return Error{range_message("second", second, 0, 59)};
  if (nanosecond < 0 || nanosecond > 999'999'999) {
    return Error{range_message("subsec_nanosecond", nanosecond, 0, 999'999'999)};
  }
  return CivilDateTime{*date, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                       static_cast<std::uint8_t>(second), static_cast<std::uint32_t>(nanosecond)};
}

void append_civil_date(std::string& out, const CivilDate& date) {
  if (date.year < 0) {
    out += '-';
    append_padded(out, static_cast<unsigned>(-date.year), 6);
  } else {
    append_padded(out, static_cast<unsigned>(date.year), 4);
  }
  out += '-';
  append_two_digits(out, date.month);
  out += '-';
  append_two_digits(out, date.day);
}

void append_civil_date_time(std::string& out, const CivilDateTime& date_time) {
  append_civil_date(out, date_time.date);
  out += 'T';
  append_two_digits(out, date_time.hour);
  out += ':';
  append_two_digits(out, date_time.minute);
  out += ':';
  append_two_digits(out, date_time.second);
  if (date_time.nanosecond != 0) {
    std::string fraction;
    append_padded(fraction, date_time.nanosecond, 9);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
}

std::string format_civil_date(const CivilDate& date) {
  std::string out;
  append_civil_date(out, date);
  return out;
}

std::string format_civil_date_time(const CivilDateTime& date_time) {
  std::string out;
  append_civil_date_time(out, date_time);
  return out;
}

Result<CivilDate> parse_civil_date(std::string_view text) {
  Result<CivilDateTime> parsed = parse_text(text, "civil date");
  if (!parsed) return std::move(parsed).error();
  return parsed->date;
}

Result<CivilDateTime> parse_civil_date_time(std::string_view text) {
  return parse_text(text, "civil datetime");
}

}  // namespace vorla_client
