/*
 * Converts calendar dates and times between numbers, text and the civil structs, checking ranges
 * wherever numbers or text come in. Parsing runs one cursor left to right over the text: date,
 * optional time with optional offset, then bracketed annotations, and whatever is left over is an
 * error. Offsets and annotations are checked for syntax and then dropped, so the result is the
 * wall-clock reading as written. The make functions apply the same calendar rules to plain
 * integers, while the append and format functions trust their input to be in range.
 */
#include "vorla_client/model/civil_time.hpp"

#include <cstddef>
#include <utility>

#include "vorla_base/ascii.hpp"
#include "vorla_base/text_escape.hpp"

namespace vorla_client {

using vorla_base::append_escaped;
using vorla_base::byte_text;
using vorla_base::quoted_byte;
using vorla_base::quoted_text;
namespace ascii = vorla_base::ascii;

namespace {

// ---------------------------------------------------------------------------
// Calendar and ranges.

bool is_leap_year(int year) {
  // Years 2000 and 0 are leap, 1900 is not. Negative years work too, since the remainder of an
  // exact multiple is zero whatever the sign.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table, so callers must have checked that it lies in 1 to 12 first.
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

// ---------------------------------------------------------------------------
// The reader. Each step either advances `pos_` or records a message in
// `error_` and returns false; enclosing steps prepend their context.

struct ParsedText {
  // Zero-initialised, so a text with only a date yields midnight and an omitted minute or second
  // stays 0.
  CivilDateTime value{};
  // Recorded instead of refused on the spot, so that a syntax error later in the text is reported
  // in preference to the Zulu refusal.
  bool zulu = false;
};

class CivilTextReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader. Error messages are strings of
  // their own and may outlast both.
  explicit CivilTextReader(std::string_view text) : text_(text) {}

  bool read(ParsedText& out) {
    if (!read_date(out.value.date)) return false;
    // A separator commits to a time: a date followed by a lone space fails with a missing hour
    // instead of being accepted as a date.
    if (!at_end() && (peek(' ') || peek('T') || peek('t'))) {
      ++pos_;
      if (!read_time(out.value)) return false;
      if (peek('Z') || peek('z')) {
        ++pos_;
        out.zulu = true;
      } else if (peek('+') || peek('-')) {
        // The offset does not shift the result: 2024-05-01T10:00+05:00 still gives 10:00.
        if (!read_numeric_offset(/*subminute=*/true)) return false;
      }
    }
    // Annotations are tried even when there was no time, so 2024-05-01[Europe/Paris] is accepted.
    if (!read_annotations()) return false;
    if (!at_end()) {
      std::string message = "parsed value '";
      append_escaped(message, text_.substr(0, pos_));
      return fail(message + "', but unparsed input " + quoted_text(text_.substr(pos_)) +
                  " remains (expected no unparsed input)");
    }
    return true;
  }

  // Moves the message out, so it is meant to be called once, after read has returned false.
  std::string take_error() { return std::move(error_); }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Cannot wrap around, because the cursor advances only over bytes already known to exist.
  std::size_t remaining() const { return text_.size() - pos_; }
  // False at the end of the text, which lets callers test for a character without a bounds check
  // of their own.
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }
  bool consume(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool two_digits_next() const {
    return remaining() >= 2 && ascii::is_digit(text_[pos_]) && ascii::is_digit(text_[pos_ + 1]);
  }

  // The constant false result lets a step record its message and stop in a single return
  // statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  // Call only after a failure. Each enclosing step puts its text in front, so the finished message
  // reads from the outermost context to the innermost cause.
  bool context(std::string_view outer) {
    error_.insert(0, std::string(outer) + ": ");
    return false;
  }

  // The decimal value of `field`, all of whose bytes must be digits.
  bool digits_value(std::string_view field, int& value) {
    // The widest field read here has six digits, so the sum stays at or below 999999 and cannot
    // overflow an int. After a bad digit the value is left partly built and must not be used.
    value = 0;
    for (char c : field) {
      if (!ascii::is_digit(c)) {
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
    // Too few bytes counts as end of input even if some remain: a month with just one character
    // left gets the end message, not a digit error.
    if (remaining() < width) return fail(std::string(end_message));
    const std::string_view field = text_.substr(pos_, width);
    if (!digits_value(field, value)) {
      return context("failed to parse " + quoted_text(field) + " as " + std::string(what) + " (a " +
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
  bool read_two_digit_field(std::string_view end_message, std::string_view what, int low, int high,
                            std::string_view invalid_context, int& value) {
    // The digits are consumed before the range is checked, and the range check is skipped if they
    // could not be read.
    return read_digits(2, end_message, what, "two", value) &&
           check_range(value, what, low, high, invalid_context);
  }

  // An unsigned year has exactly four digits and a signed one exactly six, so 2024 and +002024 are
  // the same year and -000044 is year -44.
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
    // The check runs on the magnitude before the sign is applied. +012024 has six valid digits but
    // is refused, because 12024 exceeds 9999.
    if (!read_digits(6,
                     "expected six digit year (because of a leading sign), but found end of input",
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

  // A hyphen after the year selects the extended form, and the separator after the month must then
  // agree: 2024-05-01 and 20240501 pass, 2024-0501 and 202405-01 do not.
  bool read_date(CivilDate& date) {
    const auto in_date = [&](std::string_view what) {
      return context(std::string(what) + quoted_text(text_));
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
    // The second day check needs the year and month. For 2023-02-29 the day passes 1 to 31 above,
    // then fails here with the range 1..=28.
    if (day > length) {
      fail(range_message("day", day, 1, length));
      return context("date parsed from " + quoted_text(text_) + " is not valid");
    }
    // The narrowing casts lose nothing, since all three values have been range-checked by now.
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
    // A missing fraction is a success and leaves the caller's nanosecond untouched.
    if (!peek('.') && !peek(',')) return true;
    ++pos_;
    std::uint32_t value = 0;
    int count = 0;
    // Stopping at nine digits keeps the value below one billion, which fits 32 bits.
    while (count < 9 && !at_end() && ascii::is_digit(text_[pos_])) {
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) {
      return fail(
          "found decimal after seconds component, but did not find any decimal digits after "
          "decimal");
    }
    // Scales the digits up to nanoseconds: .5 is read as 5 with a count of 1, and eight
    // multiplications by ten make it 500000000.
    for (; count < 9; ++count) value *= 10;
    nanosecond = value;
    return true;
  }

  // Only the hour is required, so T10, T1030 and T10:30:15 are all accepted. Fields are stored as
  // they are read, which means a failure can leave the output partly filled.
  bool read_time(CivilDateTime& out) {
    const std::size_t start = pos_;
    const auto in_time = [&](std::string_view part) {
      return context("failed to parse " + std::string(part) + " in time " +
                     quoted_text(text_.substr(start)));
    };
    int hour;
    if (!read_two_digit_field("expected two digit hour, but found end of input", "hour", 0, 23,
                              "hour is not valid", hour)) {
      return in_time("hour");
    }
    out.hour = static_cast<std::uint8_t>(hour);
    const bool extended = consume(':');
    // Without a colon, the minute is present only if two digits follow directly. After a colon it
    // is mandatory, so 10: is an error.
    if (!extended && !two_digits_next()) return true;
    int minute;
    if (!read_two_digit_field("expected two digit minute, but found end of input", "minute", 0, 59,
                              "minute is not valid", minute)) {
      return in_time("minute");
    }
    out.minute = static_cast<std::uint8_t>(minute);
    // Ending here also skips the fraction, which belongs to seconds alone: in 10:30.5 the .5 stays
    // unread and read reports it as unparsed input.
    if (extended ? !consume(':') : !two_digits_next()) return true;
    int second;
    // Reads the digits without the usual combined range check, because 60 has to be turned into 59
    // before the range is tested. A second of 61 is still refused.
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
    // Taken before the sign is skipped, so that messages quote the offset with its sign.
    const std::size_t start = pos_;
    const auto in_offset = [&](std::string_view part) {
      return context("failed to parse " + std::string(part) + " in UTC numeric offset " +
                     quoted_text(text_.substr(start)));
    };
    ++pos_;  // the sign
    // Scratch space for one field after another; each is range-checked and then overwritten.
    int value;
    if (!read_two_digit_field("expected two digit hour after sign, but found end of input", "hours",
                              0, 25, "offset hours are not valid", value)) {
      return in_offset("hours");
    }
    const bool extended = consume(':');
    if (!extended && !two_digits_next()) return true;
    if (!read_two_digit_field("expected two digit minute after hours, but found end of input",
                              "minutes", 0, 59, "minutes are not valid", value)) {
      return in_offset("minutes");
    }
    if (!subminute) {
      // Looks for a colon only. In an annotation such as [+053015] the extra digits are left
      // unread, and read_time_zone_close refuses them for want of a bracket.
      if (peek(':')) {
        return fail("subminute precision for UTC numeric offset " +
                    quoted_text(text_.substr(start)) +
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

  // At most one time zone is read and it has to come first; any number of key-value annotations
  // may follow.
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
      // Going back to the bracket lets read_key_value_annotation see it and any exclamation mark
      // again. In [u-ca=iso8601] the component scan takes u-ca as a possible zone name and stops
      // at the equals sign.
      pos_ = open;
      return true;
    }
    while (consume('/')) {
      if (!read_time_zone_component()) return false;
    }
    return read_time_zone_close();
  }

  // Checks spelling only and looks no zone up, so a well-formed but nonexistent name passes.
  bool read_time_zone_component() {
    if (at_end()) {
      return fail(
          "expected the start of an RFC 9557 annotation or IANA time zone component name, but "
          "found end of input instead");
    }
    const char first = text_[pos_];
    if (!ascii::is_alpha(first) && first != '_' && first != '.') {
      return fail(
          "expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 "
          "annotation or time zone component name, but found " +
          quoted_byte(first) + " instead");
    }
    ++pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (!ascii::is_alnum(c) && c != '_' && c != '-' && c != '.' && c != '+') break;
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
      return fail(
          "expected the start of an RFC 9557 annotation key, but found end of input instead");
    }
    const char first = text_[pos_];
    if (!ascii::is_lower(first) && first != '_') {
      return fail(
          "expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 "
          "annotation key, but found " +
          quoted_byte(first) + " instead");
    }
    ++pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (!ascii::is_lower(c) && !ascii::is_digit(c) && c != '-' && c != '_') break;
      ++pos_;
    }
    const std::string_view key = text_.substr(key_start, pos_ - key_start);
    if (at_end()) {
      return fail(
          "expected an '=' after parsing an RFC 9557 annotation key, but found end of input "
          "instead");
    }
    // Gets its own message because a slash suggests a zone name in the wrong place, as in
    // [u-ca=iso8601][europe/paris].
    if (peek('/')) {
      return fail(
          "expected an '=' after parsing an RFC 9557 annotation key, but found / instead (time "
          "zone annotations must come first)");
    }
    if (!consume('=')) {
      return fail("expected an '=' after parsing an RFC 9557 annotation key, but found " +
                  quoted_byte(text_[pos_]) + " instead");
    }
    // A value is one or more alphanumeric runs joined by hyphens. Each hyphen starts another round
    // that demands a character, so a trailing hyphen is an error.
    do {
      if (at_end()) {
        return fail(
            "expected the start of an RFC 9557 annotation value, but found end of input instead");
      }
      if (!ascii::is_alnum(text_[pos_])) {
        return fail(
            "expected alphanumeric ASCII byte at the start of an RFC 9557 annotation value, but "
            "found " +
            quoted_byte(text_[pos_]) + " instead");
      }
      while (!at_end() && ascii::is_alnum(text_[pos_])) ++pos_;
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
    // Tested last, so a malformed critical annotation is reported for its syntax first.
    if (critical) {
      return fail("found unsupported RFC 9557 annotation with key " + quoted_text(key) +
                  " with the critical flag ('!') set");
    }
    return true;
  }

  std::string_view text_;
  // Next unread byte, between 0 and the text size. Apart from the rewind in
  // read_time_zone_annotation it only moves forward.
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

// Writes just the last two decimal digits, so the value must be below 100; 5 becomes 05.
void append_two_digits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// `value` zero-padded to `width` digits (value < 10^width).
void append_padded(std::string& out, unsigned value, int width) {
  // Filled from the right, which yields the leading zeros: 44 at width 6 gives 000044. The width
  // may not exceed the ten bytes of the buffer.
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
  // The month must pass before days_in_month is called further down, as it indexes that function's
  // table.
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
  // Unlike the text reader, this refuses a second of 60 instead of turning it into 59.
  if (second < 0 || second > 59) return Error{range_message("second", second, 0, 59)};
  if (nanosecond < 0 || nanosecond > 999'999'999) {
    return Error{range_message("subsec_nanosecond", nanosecond, 0, 999'999'999)};
  }
  return CivilDateTime{*date, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                       static_cast<std::uint8_t>(second), static_cast<std::uint32_t>(nanosecond)};
}

void append_civil_date(std::string& out, const CivilDate& date) {
  // Negative years take a sign and six digits, the form read_year expects after a sign: -44 is
  // written as -000044. The negation happens in int, so it cannot overflow the 16-bit field.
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
    // Drops trailing zeros, so 500000000 is written as .5 and 1000 as .000001. The nonzero test
    // above guarantees that a digit remains; otherwise a bare point would be left.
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
  // A time in the text is fully checked before it is dropped, so 2024-05-01T25 fails even though
  // only the date is wanted.
  Result<CivilDateTime> parsed = parse_text(text, "civil date");
  if (!parsed) return std::move(parsed).error();
  return parsed->date;
}

Result<CivilDateTime> parse_civil_date_time(std::string_view text) {
  return parse_text(text, "civil datetime");
}

}  // namespace vorla_client
