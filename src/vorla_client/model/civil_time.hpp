// Civil dates and date-times: calendar values without zone or offset, as
// carried by date and date-time literals, with their text form. Make values
// through the range-checked constructors or the readers below; the writers
// assume valid fields (they never fail, but out-of-range fields print
// truncated).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorla_base/result.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

// Proleptic Gregorian date; year -9999..=9999 (year 0 exists).
struct CivilDate {
  std::int16_t year;
  std::uint8_t month;
  std::uint8_t day;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A date with a wall-clock time; no leap second is stored.
struct CivilDateTime {
  CivilDate date;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint32_t nanosecond;
  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Wide parameters so that callers holding out-of-range fields get the range
// message with the real value rather than a truncated one.
Result<CivilDate> make_civil_date(int year, int month, int day);
Result<CivilDateTime> make_civil_date_time(int year, int month, int day, int hour, int minute,
                                           int second, long long nanosecond);

// `2025-01-31`, `-000044-03-15`; `2025-01-31T10:30:00.5` (fraction only when
// non-zero, trailing zeros dropped).
std::string format_civil_date(const CivilDate& date);
std::string format_civil_date_time(const CivilDateTime& date_time);
void append_civil_date(std::string& out, const CivilDate& date);
void append_civil_date_time(std::string& out, const CivilDateTime& date_time);

// Both read the same grammar (date, optional time, optional offset, optional
// bracketed annotations) and refuse the same texts. A date read from a text
// with a time keeps only the date; a date-time read from a date alone is at
// midnight. Numeric offsets and annotations are checked, then ignored.
Result<CivilDate> parse_civil_date(std::string_view text);
Result<CivilDateTime> parse_civil_date_time(std::string_view text);

}  // namespace vorla_client
