/*
 * Converts between RFC 3339 text and UTC instants. Parsing reads fixed columns up to the seconds,
 * then an optional fraction, then a mandatory offset, which is subtracted to reach UTC. Formatting
 * splits an instant back into date and time of day. An instant is whole seconds plus a
 * non-negative fraction, so both directions round toward the past.
 */
#include "dudezero_config/rfc3339.hpp"

namespace dudezero_config {

namespace chr = std::chrono;

namespace {

// Reads `count` digits at `pos`; nothing when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Checking the length first lets callers ask for positions past the end and get nothing.
  if (text.size() < pos + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Pads on the left and never cuts: 7 with a count of 3 gives "007", while a longer number keeps
// its digits.
void append_digits(std::string& out, long long value, int count) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < count) out.append(count - text.size(), '0');
  out += text;
}

}  // namespace

UtcInstant utc_now() {
  const auto now = chr::system_clock::now();
  // Floor keeps the remainder from 0 to 999,999,999 even for a clock before 1970, so it fits the
  // unsigned field.
  const auto seconds = chr::floor<chr::seconds>(now);
  return {seconds, static_cast<std::uint32_t>(
                       chr::duration_cast<chr::nanoseconds>(now - seconds).count())};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  // Fixed positions up to the seconds: YYYY-MM-DDTHH:MM:SS
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // This must precede the separator checks: once the seconds at 17 and 18 were read, the text has
  // at least 19 characters and the indexes below are in range.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const chr::year_month_day date{chr::year(*year), chr::month(static_cast<unsigned>(*month)),
                                 chr::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanoseconds = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Worth of the next digit in nanoseconds: ".25" adds 200,000,000 and 50,000,000. After nine
    // digits it is 0, so further ones are accepted but add nothing.
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanoseconds += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto off_hour = digits(text, pos + 1, 2);
    const auto off_minute = digits(text, pos + 4, 2);
    // The index `pos + 3` is reached only after the minute digits behind it were found, so it is
    // in range.
    if (!off_hour || !off_minute || text[pos + 3] != ':' || *off_hour > 23 || *off_minute > 59)
      return std::nullopt;
    offset_minutes = (*off_hour * 60 + *off_minute) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const chr::sys_seconds local = chr::sys_days(date) + chr::hours(*hour) +
                                 chr::minutes(*minute) + chr::seconds(*second);
  // Local time is ahead of UTC for a positive offset: 10:00+02:00 has 120 minutes taken off and
  // becomes 08:00.
  return UtcInstant{local - chr::minutes(offset_minutes), nanoseconds};
}

std::string format_rfc3339(const UtcInstant& instant) {
  // Floor, since truncation would go wrong before 1970: one second before the epoch must be day -1
  // at 23:59:59.
  const auto day = chr::floor<chr::days>(instant.seconds);
  const chr::year_month_day date(day);
  const chr::hh_mm_ss time(instant.seconds - day);
  std::string out;
  append_digits(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, time.hours().count(), 2);
  out += ':';
  append_digits(out, time.minutes().count(), 2);
  out += ':';
  append_digits(out, time.seconds().count(), 2);
  if (instant.nanoseconds != 0) {
    out += '.';
    // The padding keeps leading zeros of the fraction: 120,000 ns fails this test, passes the next
    // and is written as ".000120".
    if (instant.nanoseconds % 1'000'000 == 0) {
      append_digits(out, instant.nanoseconds / 1'000'000, 3);
    } else if (instant.nanoseconds % 1'000 == 0) {
      append_digits(out, instant.nanoseconds / 1'000, 6);
    } else {
      append_digits(out, instant.nanoseconds, 9);
    }
  }
  out += "+00:00";
  return out;
}

UtcInstant earliest_rfc3339_instant() {
  return {chr::sys_days(chr::year(0) / chr::January / 1), 0};
}

UtcInstant latest_rfc3339_instant() {
  return {chr::sys_days(chr::year(9999) / chr::December / 31) + chr::hours(23) +
              chr::minutes(59) + chr::seconds(59),
          999'999'999};
}

}  // namespace dudezero_config
