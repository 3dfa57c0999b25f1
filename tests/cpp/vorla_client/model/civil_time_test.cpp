/*
 * Checks the reading, building and writing of calendar dates and date-times, including the exact
 * wording of each refusal. Tables of cases drive most tests: a text goes through both the date
 * reader and the date-time reader, and the result is compared with a value built from plain
 * numbers or with a whole message. Values that are written out are read again and must come back
 * equal. The last test drops the tables and feeds in thousands of damaged texts, asking only for a
 * stable value or a message. The tests share two small helpers and no state, so they can run in
 * any order.
 */
#include "vorla_client/model/civil_time.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace vorla_client {
namespace {

using namespace std::string_literals;

// Builds the expected values for the tables below, with omitted time fields at zero, so at(2025,
// 1, 31) is midnight. It goes through the checked constructor, so the arguments must name a real
// date and time; second 60, for one, is accepted in a text but not here.
CivilDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 long long nanosecond = 0) {
  Result<CivilDateTime> made = make_civil_date_time(year, month, day, hour, minute, second,
                                                    nanosecond);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  EXPECT_TRUE(made.ok()) << made.message();
  return *made;
}

// Gives the refusal message for a text. If the text is accepted after all, the result is a marker
// holding the value that was read, which equals no expected message, so the failed comparison
// shows what the reader made of the input.
std::string parse_error(std::string_view text) {
  Result<CivilDateTime> parsed = parse_civil_date_time(text);
  if (parsed.ok()) return "<parsed as " + format_civil_date_time(*parsed) + ">";
  return parsed.message();
}

TEST(CivilTimeRead, AcceptedTexts) {
  struct Case {
    std::string_view text;
    CivilDateTime expected;
  };
  // Offsets and zone annotations are checked for form but never applied: 10:30:00+05:30 stays
  // 10:30, and an offset of 25 hours passes. Second 60 is stored as 59, so 23:59:60 does not roll
  // over into the next day. The date and the time choose their separators independently, which is
  // why 2025-01-31t1030 is valid. Fraction digits count from the left, so .5 means 500000000
  // nanoseconds. A signed year has six digits, and +000000 and 0000 both name year 0.
  const Case cases[] = {
      {"20250131", at(2025, 1, 31)},
      {"2025-01-31", at(2025, 1, 31)},
      {"+002025-01-31", at(2025, 1, 31)},
      {"+0020250131", at(2025, 1, 31)},
      {"-000001-01-01", at(-1, 1, 1)},
      {"+000000-01-01", at(0, 1, 1)},
      {"0000-01-01", at(0, 1, 1)},
      {"-009999-12-31", at(-9999, 12, 31)},
      {"2024-02-29", at(2024, 2, 29)},
      {"2025-01-31T10", at(2025, 1, 31, 10)},
      {"2025-01-31 10:30", at(2025, 1, 31, 10, 30)},
      {"2025-01-31t1030", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T103015", at(2025, 1, 31, 10, 30, 15)},
      {"2025-01-31T23:59:60", at(2025, 1, 31, 23, 59, 59)},
      {"2025-01-31T10:30:00.5", at(2025, 1, 31, 10, 30, 0, 500'000'000)},
      {"2025-01-31T10:30:00,123456789", at(2025, 1, 31, 10, 30, 0, 123'456'789)},
      {"2025-01-31T10:30:00+05:30", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30-0800", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30:00+25", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30:00+05:30:15.25", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30:00-053015,5", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30:00[Europe/Paris][u-ca=iso8601]", at(2025, 1, 31, 10, 30)},
      {"2025-01-31T10:30:00+01:00[!Europe/Paris]", at(2025, 1, 31, 10, 30)},
      {"2025-01-31[u-ca=iso8601]", at(2025, 1, 31)},
      {"2025-01-31[_x.y/Etc+1/a-b][k_1=v1-v2][u-ca=x]", at(2025, 1, 31)},
      {"2025-01-31[+05:30][u-ca=iso8601]", at(2025, 1, 31)},
      {"2025-01-31[-0530]", at(2025, 1, 31)},
  };
  for (const Case& c : cases) {
    Result<CivilDateTime> parsed = parse_civil_date_time(c.text);
    // ASSERT leaves the test here, because the next line reads the value, which exists only after
    // a successful parse.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.message();
    EXPECT_EQ(*parsed, c.expected) << c.text;
    // The date reader takes the same texts, time and annotations included, and must find the same
    // date.
    Result<CivilDate> date = parse_civil_date(c.text);
    ASSERT_TRUE(date.ok()) << c.text << ": " << date.message();
    EXPECT_EQ(*date, c.expected.date) << c.text;
  }
}

// Reading stops at the first fault from left to right, so these rows fix the order of the checks
// as well as the wording. For 2025-02-30T99 the day is held against the 28 days of February before
// the time is looked at, so hour 99 is not mentioned. Fields are cut to their fixed width before
// their digits are checked: after the sign, +2025-01-31 yields the six characters 2025-0, which
// fail on the '-'.
TEST(CivilTimeRead, RefusalMessages) {
  // The quoted input depends on the stage that failed: date faults quote from the year on, time
  // faults from the hour on and numeric offset faults from the sign on, each to the end of the
  // text. Faults about a separator or bracket quote just the one character found.
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The first separator decides the later ones. 2025-0131 lacks a '-' that the year's separator
  // calls for, while 202501-31 has one too many. In a time a mismatch ends the value instead:
  // 10:3000 is read as 10:30 and leaves "00" over. A fraction may follow seconds only, so 10:30.5
  // leaves ".5", and a tenth fraction digit is left over too. Clock hours end at 23 but offset
  // hours at 25. An offset inside brackets may not carry seconds, and the '!' flag is refused on a
  // key but accepted on a time zone.
  const Case cases[] = {
      // Date.
      {"", R"(failed to parse year in date "": expected four digit year (or leading sign for six digit year), but found end of input)"},
      {"202", R"(failed to parse year in date "202": expected four digit year (or leading sign for six digit year), but found end of input)"},
      {"20x4-01-01", R"(failed to parse year in date "20x4-01-01": failed to parse "20x4" as year (a four digit integer): invalid digit, expected 0-9 but got x)"},
      {"+2025", R"(failed to parse year in date "+2025": expected six digit year (because of a leading sign), but found end of input)"},
      {"+2025-01-31", R"(failed to parse year in date "+2025-01-31": failed to parse "2025-0" as year (a six digit integer): invalid digit, expected 0-9 but got -)"},
      {"-010000-01-01", R"(failed to parse year in date "-010000-01-01": year is not valid: parameter 'year' with value 10000 is not in the required range of -9999..=9999)"},
      {"-000000-01-01", R"(failed to parse year in date "-000000-01-01": year zero must be written without a sign or a positive sign, but not a negative sign)"},
      {"2025-13-01", R"(failed to parse month in date "2025-13-01": month is not valid: parameter 'month' with value 13 is not in the required range of 1..=12)"},
      {"2025-00-01", R"(failed to parse month in date "2025-00-01": month is not valid: parameter 'month' with value 0 is not in the required range of 1..=12)"},
      {"2025-1a-01", R"(failed to parse month in date "2025-1a-01": failed to parse "1a" as month (a two digit integer): invalid digit, expected 0-9 but got a)"},
      {"2025-1", R"(failed to parse month in date "2025-1": expected two digit month, but found end of input)"},
      {"2025-0131", R"(failed to parse separator after month: expected '-' separator, but found "3" instead)"},
      {"2025-01", R"(failed to parse separator after month: expected '-' separator, but found end of input)"},
      {"202501-31", R"(failed to parse separator after month: expected no separator after month since none was found after the year, but found a '-' separator)"},
      {"2025-01-3", R"(failed to parse day in date "2025-01-3": expected two digit day, but found end of input)"},
      {"2025-01-3x", R"(failed to parse day in date "2025-01-3x": failed to parse "3x" as day (a two digit integer): invalid digit, expected 0-9 but got x)"},
      {"2025-01-32", R"(failed to parse day in date "2025-01-32": day is not valid: parameter 'day' with value 32 is not in the required range of 1..=31)"},
      {"2025-02-29", R"(date parsed from "2025-02-29" is not valid: parameter 'day' with value 29 is not in the required range of 1..=28)"},
      {"2025-04-31", R"(date parsed from "2025-04-31" is not valid: parameter 'day' with value 31 is not in the required range of 1..=30)"},
      {"2025-02-30T99", R"(date parsed from "2025-02-30T99" is not valid: parameter 'day' with value 30 is not in the required range of 1..=28)"},
      // Time.
      {"2025-01-31T", R"(failed to parse hour in time "": expected two digit hour, but found end of input)"},
      {"2025-01-31 1", R"(failed to parse hour in time "1": expected two digit hour, but found end of input)"},
      {"2025-01-31T24:00", R"(failed to parse hour in time "24:00": hour is not valid: parameter 'hour' with value 24 is not in the required range of 0..=23)"},
      {"2025-01-31T1x", R"(failed to parse hour in time "1x": failed to parse "1x" as hour (a two digit integer): invalid digit, expected 0-9 but got x)"},
      {"2025-01-31T10:5", R"(failed to parse minute in time "10:5": expected two digit minute, but found end of input)"},
      {"2025-01-31T10:x5", R"(failed to parse minute in time "10:x5": failed to parse "x5" as minute (a two digit integer): invalid digit, expected 0-9 but got x)"},
      {"2025-01-31T1060", R"(failed to parse minute in time "1060": minute is not valid: parameter 'minute' with value 60 is not in the required range of 0..=59)"},
      {"2025-01-31T10:30:", R"(failed to parse second in time "10:30:": expected two digit second, but found end of input)"},
      {"2025-01-31T10:30:61", R"(failed to parse second in time "10:30:61": second is not valid: parameter 'second' with value 61 is not in the required range of 0..=59)"},
      {"2025-01-31T10:30:00.", R"(failed to parse fractional nanoseconds in time "10:30:00.": found decimal after seconds component, but did not find any decimal digits after decimal)"},
      // Unparsed rest.
      {"2025-01-31T10:30:00.1234567891", R"(parsed value '2025-01-31T10:30:00.123456789', but unparsed input "1" remains (expected no unparsed input))"},
      {"2025-01-31T10:3000", R"(parsed value '2025-01-31T10:30', but unparsed input "00" remains (expected no unparsed input))"},
      {"2025-01-31T1030:00", R"(parsed value '2025-01-31T1030', but unparsed input ":00" remains (expected no unparsed input))"},
      {"2025-01-31T10:30.5", R"(parsed value '2025-01-31T10:30', but unparsed input ".5" remains (expected no unparsed input))"},
      {"2025-01-31T101", R"(parsed value '2025-01-31T10', but unparsed input "1" remains (expected no unparsed input))"},
      {"2025-01-31Z", R"(parsed value '2025-01-31', but unparsed input "Z" remains (expected no unparsed input))"},
      {"2025-01-31+05:00", R"(parsed value '2025-01-31', but unparsed input "+05:00" remains (expected no unparsed input))"},
      {"2025-01-31T10:30:00Zjunk", R"(parsed value '2025-01-31T10:30:00Z', but unparsed input "junk" remains (expected no unparsed input))"},
      // Numeric offsets.
      {"2025-01-31T10:30:00+", R"(failed to parse hours in UTC numeric offset "+": expected two digit hour after sign, but found end of input)"},
      {"2025-01-31T10:30:00+2x", R"(failed to parse hours in UTC numeric offset "+2x": failed to parse "2x" as hours (a two digit integer): invalid digit, expected 0-9 but got x)"},
      {"2025-01-31T10:30:00+26", R"(failed to parse hours in UTC numeric offset "+26": offset hours are not valid: parameter 'hours' with value 26 is not in the required range of 0..=25)"},
      {"2025-01-31T10:30:00+05:6", R"(failed to parse minutes in UTC numeric offset "+05:6": expected two digit minute after hours, but found end of input)"},
      {"2025-01-31T10:30:00-0560", R"(failed to parse minutes in UTC numeric offset "-0560": minutes are not valid: parameter 'minutes' with value 60 is not in the required range of 0..=59)"},
      {"2025-01-31T10:30:00+05:30:", R"(failed to parse seconds in UTC numeric offset "+05:30:": expected two digit second after hours, but found end of input)"},
      {"2025-01-31T10:30:00+05:30:7x", R"(failed to parse seconds in UTC numeric offset "+05:30:7x": failed to parse "7x" as seconds (a two digit integer): invalid digit, expected 0-9 but got x)"},
      {"2025-01-31T10:30:00-05:30:60", R"(failed to parse seconds in UTC numeric offset "-05:30:60": time zone offset seconds are not valid: parameter 'seconds' with value 60 is not in the required range of 0..=59)"},
      {"2025-01-31T10:30:00+05:30:00.", R"(failed to parse fractional nanoseconds in UTC numeric offset "+05:30:00.": found decimal after seconds component, but did not find any decimal digits after decimal)"},
      // Annotations.
      {"2025-01-31[", "expected the start of an RFC 9557 annotation or IANA time zone component name, but found end of input instead"},
      {"2025-01-31[1]", R"(expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 annotation or time zone component name, but found "1" instead)"},
      {"2025-01-31[Europe/]", R"(expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 annotation or time zone component name, but found "]" instead)"},
      {"2025-01-31[Europe/Paris", "expected an ']' after parsing an RFC 9557 time zone annotation, but found end of input instead"},
      {"2025-01-31[Europe/Paris}", R"(expected an ']' after parsing an RFC 9557 time zone annotation, but found "}" instead)"},
      {"2025-01-31[u-ca:x]", R"(expected an ']' after parsing an RFC 9557 time zone annotation, but found ":" instead)"},
      {"2025-01-31[+05:30:00]", R"(subminute precision for UTC numeric offset "+05:30:00]" is not enabled in this context (must provide only integral minutes))"},
      {"2025-01-31[+5]", R"(failed to parse hours in UTC numeric offset "+5]": failed to parse "5]" as hours (a two digit integer): invalid digit, expected 0-9 but got ])"},
      {"2025-01-31[UTC][", "expected the start of an RFC 9557 annotation key, but found end of input instead"},
      {"2025-01-31[UTC][Europe/Paris]", R"(expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 annotation key, but found "E" instead)"},
      {"2025-01-31[U-ca=iso8601]", R"(expected lowercase alphabetic byte (or underscore) at the start of an RFC 9557 annotation key, but found "U" instead)"},
      {"2025-01-31[UTC][u-ca", "expected an '=' after parsing an RFC 9557 annotation key, but found end of input instead"},
      {"2025-01-31[UTC][europe/paris]", "expected an '=' after parsing an RFC 9557 annotation key, but found / instead (time zone annotations must come first)"},
      {"2025-01-31[a.b=c]", R"(expected an '=' after parsing an RFC 9557 annotation key, but found "." instead)"},
      {"2025-01-31[u-ca=", "expected the start of an RFC 9557 annotation value, but found end of input instead"},
      {"2025-01-31[u-ca=iso-]", R"(expected alphanumeric ASCII byte at the start of an RFC 9557 annotation value, but found "]" instead)"},
      {"2025-01-31[u-ca=iso8601", "expected an ']' after parsing an RFC 9557 annotation key and value, but found end of input instead"},
      {"2025-01-31[u-ca=iso8601!", R"(expected an ']' after parsing an RFC 9557 annotation key and value, but found "!" instead)"},
      {"2025-01-31[!u-ca=iso8601]", R"(found unsupported RFC 9557 annotation with key "u-ca" with the critical flag ('!') set)"},
      {"2025-01-31[UTC][!x=y]", R"(found unsupported RFC 9557 annotation with key "x" with the critical flag ('!') set)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
    // Both readers must refuse with the same words, even when the date itself is fine:
    // 2025-01-31T24:00 has a valid date, yet the date reader rejects it for the hour.
    Result<CivilDate> date = parse_civil_date(c.text);
    ASSERT_FALSE(date.ok()) << c.text;
    EXPECT_EQ(date.message(), c.message) << c.text;
  }
}

// A trailing Z is the one refusal here whose wording depends on the reader: the closing words name
// a civil date or a civil datetime, while "cannot parse civil date" at the start is the same for
// both.
TEST(CivilTimeRead, ZuluOffsetRefusedWithTheOperationsNoun) {
  // A lowercase z counts as well, and an annotation after it does not lift the refusal. Leftover
  // input is reported ahead of the Z, as the 10:30:00Zjunk row of the refusal table shows.
  for (std::string_view text : {"2025-01-31T10:30:00Z", "2025-01-31t10:30z[u-ca=iso8601]"}) {
    Result<CivilDate> date = parse_civil_date(text);
    ASSERT_FALSE(date.ok());
    EXPECT_EQ(date.message(),
              "cannot parse civil date from string with a Zulu offset, parse as an instant and "
              "convert to a civil date instead");
    EXPECT_EQ(parse_error(text),
              "cannot parse civil date from string with a Zulu offset, parse as an instant and "
              "convert to a civil datetime instead");
  }
}

// Input bytes appear in messages escaped, so that every message is readable
// text whatever the input held.
TEST(CivilTimeRead, MessagesEscapeInputBytes) {
  // The text is a std::string because one input holds a zero byte, at which a plain C string would
  // end.
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"20\0"s "4-01-01",
       R"(failed to parse year in date "20\04-01-01": failed to parse "20\04" as year (a four digit integer): invalid digit, expected 0-9 but got \x00)"},
      {"2025-01-31 \xC3\xA9",
       "failed to parse hour in time \"\xC3\xA9\": failed to parse \"\xC3\xA9\" as hour (a two "
       R"(digit integer): invalid digit, expected 0-9 but got \xC3)"},
      {"2025-01-31T10:30:00\xFF\xC3",
       R"(parsed value '2025-01-31T10:30:00', but unparsed input "\xff\xc3" remains (expected no unparsed input))"},
      {"2025-01-31x\t\x01\x7F'\"\\",
       R"(parsed value '2025-01-31', but unparsed input "x\t\x01\x7f\'\"\\" remains (expected no unparsed input))"},
      // A combining mark, a no-break space, a zero-width space, a private-use
      // character and a noncharacter are escaped; other non-ASCII text is not.
      {"2025-01-31x\xCC\x81\xC2\xA0\xE2\x80\x8B\xEE\x80\x80\xEF\xBF\xBF\xE2\x82\xAC",
       "parsed value '2025-01-31', but unparsed input \"x\\u{301}\\u{a0}\\u{200b}\\u{e000}"
       "\\u{ffff}\xE2\x82\xAC\" remains (expected no unparsed input)"},
      {"2025-01\x80" "31", R"(failed to parse separator after month: expected '-' separator, but found "\x80" instead)"},
      {"2025-01\"31", R"(failed to parse separator after month: expected '-' separator, but found "\"" instead)"},
      {"2025-01-31[\n]", R"(expected ASCII alphabetic byte (or underscore or period) at the start of an RFC 9557 annotation or time zone component name, but found "\n" instead)"},
      {"2025-01-31[UTC][!k\xF0\x9F\x98\x80=v]", "expected an '=' after parsing an RFC 9557 annotation key, but found \"\\xF0\" instead"},
      // An overlong encoding and a lone surrogate are not characters.
      {"2025-01-31\xC0\xAF\xED\xA0\x80",
       R"(parsed value '2025-01-31', but unparsed input "\xc0\xaf\xed\xa0\x80" remains (expected no unparsed input))"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(CivilTimeRead, DateKeepsOnlyTheDateAndDateTimeDefaultsToMidnight) {
  // Everything after the day has to be well formed here, yet none of it reaches the result: the
  // fraction, offset and zone are dropped, and the offset does not move the date.
  Result<CivilDate> date = parse_civil_date("2025-01-31T10:30:00.5+01:00[Europe/Paris]");
  ASSERT_TRUE(date.ok()) << date.message();
  EXPECT_EQ(format_civil_date(*date), "2025-01-31");
  Result<CivilDateTime> midnight = parse_civil_date_time("2025-01-31");
  ASSERT_TRUE(midnight.ok()) << midnight.message();
  EXPECT_EQ(format_civil_date_time(*midnight), "2025-01-31T00:00:00");
}

// The 29th of February exists in years divisible by 4, except for centuries not divisible by 400.
// The same arithmetic runs through zero and below: 1900 and -100 are common years, while 2000, 0,
// -4 and -400 are leap years.
TEST(CivilTimeRead, LeapYears) {
  struct Case {
    std::string_view text;
    bool leap;
  };
  const Case cases[] = {{"1900-02-29", false}, {"2000-02-29", true},     {"2024-02-29", true},
                        {"2100-02-29", false}, {"0000-02-29", true},     {"-000004-02-29", true},
                        {"-000100-02-29", false}, {"-000400-02-29", true}, {"2023-02-29", false}};
  for (const Case& c : cases) {
    Result<CivilDate> parsed = parse_civil_date(c.text);
    EXPECT_EQ(parsed.ok(), c.leap) << c.text;
    // The 29 passes the general limit of 31 and fails only against the length of the month, so the
    // message gives 28 as the upper bound.
    if (!c.leap) {
      EXPECT_EQ(parsed.message(), "date parsed from \"" + std::string(c.text) +
                                      "\" is not valid: parameter 'day' with value 29 is not in "
                                      "the required range of 1..=28");
    }
    // Cutting the six characters of "-02-29" off the end leaves the year in either width: "1900"
    // from ten characters, "-000004" from thirteen. std::stoi reads in base ten, so the leading
    // zeros do no harm and the latter gives -4.
    const std::string_view year_text = c.text.substr(0, c.text.size() - 6);
    const int year = std::stoi(std::string(year_text));
    // The constructor from numbers must follow the same leap year rule as the reader.
    EXPECT_EQ(make_civil_date(year, 2, 29).ok(), c.leap) << c.text;
  }
}

TEST(CivilTimeFormat, WritesAndReadsBack) {
  struct Case {
    CivilDateTime value;
    std::string_view date_text;
    std::string_view date_time_text;
  };
  // Years from 0 to 9999 take four digits, and negative ones a sign and six. The fraction is
  // written only when it is not zero, padded to nine places on the left and stripped of zeros on
  // the right: 120 nanoseconds become 000000120 and then .00000012.
  const Case cases[] = {
      {at(2025, 1, 31), "2025-01-31", "2025-01-31T00:00:00"},
      {at(99, 12, 31, 23, 59, 59), "0099-12-31", "0099-12-31T23:59:59"},
      {at(0, 1, 1), "0000-01-01", "0000-01-01T00:00:00"},
      {at(-44, 3, 15, 12), "-000044-03-15", "-000044-03-15T12:00:00"},
      {at(-9999, 1, 1), "-009999-01-01", "-009999-01-01T00:00:00"},
      {at(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31", "9999-12-31T23:59:59.999999999"},
      {at(2025, 1, 31, 10, 30, 0, 500'000'000), "2025-01-31", "2025-01-31T10:30:00.5"},
      {at(2025, 1, 31, 10, 30, 0, 123'456'000), "2025-01-31", "2025-01-31T10:30:00.123456"},
      {at(2025, 1, 31, 10, 30, 0, 1), "2025-01-31", "2025-01-31T10:30:00.000000001"},
      {at(2025, 1, 31, 10, 30, 0, 120), "2025-01-31", "2025-01-31T10:30:00.00000012"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_civil_date(c.value.date), c.date_text);
    EXPECT_EQ(format_civil_date_time(c.value), c.date_time_text);
    // The append functions must add to what the string already holds. The leading x and the date
    // written first would be lost if either call replaced the contents.
    std::string appended = "x";
    append_civil_date(appended, c.value.date);
    append_civil_date_time(appended, c.value);
    EXPECT_EQ(appended, "x" + std::string(c.date_text) + std::string(c.date_time_text));

    // Reading the written text must give an equal value, which also shows that the six-digit form
    // of negative years is one the reader takes.
    Result<CivilDate> date = parse_civil_date(c.date_text);
    ASSERT_TRUE(date.ok()) << date.message();
    EXPECT_EQ(*date, c.value.date) << c.date_text;
    Result<CivilDateTime> date_time = parse_civil_date_time(c.date_time_text);
    ASSERT_TRUE(date_time.ok()) << date_time.message();
    EXPECT_EQ(*date_time, c.value) << c.date_time_text;
  }
  // A comma fraction is written back with a point.
  EXPECT_EQ(format_civil_date_time(*parse_civil_date_time("2025-01-31T10:30:00,123456789")),
            "2025-01-31T10:30:00.123456789");
}

// Most rows hold several faults at once, so the message shows which field is checked first: year,
// month, day, hour, minute, second, then nanosecond.
TEST(CivilTimeMake, FirstFailingFieldInOrder) {
  struct Case {
    // The members stand in the order of the constructor's parameters, and the rows fill them by
    // position, so reordering them would silently change the cases.
    int year, month, day, hour, minute, second;
    long long nanosecond;
    std::string_view message;
  };
  // The day is checked twice, first against 31 and then against the length of the month: in
  // February 32 is reported with the bound 31, but 30 with the bound 28. Both checks come before
  // the hour. The nanosecond row with 5000000000 needs a type wider than 32 bits: cut to 32 bits
  // it would become 705032704, which lies inside the range and would be accepted. Unlike in a
  // text, second 60 is refused here.
  const Case cases[] = {
      {10000, 13, 32, 24, 60, 60, -1, "parameter 'year' with value 10000 is not in the required range of -9999..=9999"},
      {INT_MIN, 1, 1, 0, 0, 0, 0, "parameter 'year' with value -2147483648 is not in the required range of -9999..=9999"},
      {2025, 13, 32, 24, 60, 60, -1, "parameter 'month' with value 13 is not in the required range of 1..=12"},
      {2025, 0, 1, 0, 0, 0, 0, "parameter 'month' with value 0 is not in the required range of 1..=12"},
      {2025, 2, 32, 24, 60, 60, -1, "parameter 'day' with value 32 is not in the required range of 1..=31"},
      {2025, 2, 0, 0, 0, 0, 0, "parameter 'day' with value 0 is not in the required range of 1..=31"},
      {2025, 2, 30, 24, 60, 60, -1, "parameter 'day' with value 30 is not in the required range of 1..=28"},
      {2025, 6, 31, 0, 0, 0, 0, "parameter 'day' with value 31 is not in the required range of 1..=30"},
      {2025, 1, 31, 24, 60, 60, -1, "parameter 'hour' with value 24 is not in the required range of 0..=23"},
      {2025, 1, 31, -1, 0, 0, 0, "parameter 'hour' with value -1 is not in the required range of 0..=23"},
      {2025, 1, 31, 23, 60, 60, -1, "parameter 'minute' with value 60 is not in the required range of 0..=59"},
      {2025, 1, 31, 23, 59, 60, -1, "parameter 'second' with value 60 is not in the required range of 0..=59"},
      {2025, 1, 31, 23, 59, 59, -1, "parameter 'subsec_nanosecond' with value -1 is not in the required range of 0..=999999999"},
      {2025, 1, 31, 23, 59, 59, 5'000'000'000LL, "parameter 'subsec_nanosecond' with value 5000000000 is not in the required range of 0..=999999999"},
  };
  for (const Case& c : cases) {
    Result<CivilDateTime> made =
        make_civil_date_time(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond);
    ASSERT_FALSE(made.ok()) << c.message;
    EXPECT_EQ(made.message(), c.message);
    // The date-only constructor reports the same first date fault.
    Result<CivilDate> date = make_civil_date(c.year, c.month, c.day);
    // The date constructor sees only the first three fields. When the message names one of them,
    // it must fail with the same words; when it names a time field, the date of that row is valid
    // and must be built. The quotes in the search strings tie the match to the parameter name.
    if (c.message.find("'year'") != std::string_view::npos ||
        c.message.find("'month'") != std::string_view::npos ||
        c.message.find("'day'") != std::string_view::npos) {
      ASSERT_FALSE(date.ok());
      EXPECT_EQ(date.message(), c.message);
    } else {
      EXPECT_TRUE(date.ok());
    }
  }
  // The lowest year together with the highest value of every other field is still inside the
  // limits.
  Result<CivilDateTime> edge = make_civil_date_time(-9999, 12, 31, 23, 59, 59, 999'999'999);
  ASSERT_TRUE(edge.ok()) << edge.message();
  EXPECT_EQ(edge->date, (CivilDate{-9999, 12, 31}));
  EXPECT_EQ(edge->nanosecond, 999'999'999u);
}

// Every truncation and every single-byte change of a text that uses the whole
// grammar either reads to a value that writes and reads back to itself, or
// gives a message.
TEST(CivilTimeRead, AnyBytesGiveAValueOrAMessage) {
  // The text holds a signed year, a fraction, an offset with seconds and a fraction of its own, a
  // critical time zone and a key with a value, so a cut or a changed byte can hit each part of the
  // grammar.
  const std::string base = "+002025-01-31T10:30:00.123+05:30:15.5[!Europe/Paris][u-ca=iso-8601]";
  std::vector<std::string> inputs;
  // The bound is inclusive, so both the empty text and the whole one are among the inputs. The
  // text has 67 characters, which gives 68 prefixes.
  for (std::size_t i = 0; i <= base.size(); ++i) inputs.push_back(base.substr(0, i));
  for (std::size_t i = 0; i < base.size(); ++i) {
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end. With 67 positions this adds 17152 texts, 67 of them equal to the original, since one of
    // the values is the byte already there.
    for (int b = 0; b < 256; ++b) {
      std::string changed = base;
      changed[i] = static_cast<char>(b);
      inputs.push_back(std::move(changed));
    }
  }
  // Two inputs of a mebibyte follow: a run of digits in which the month field reads 99, and a time
  // zone name far longer than real ones.
  inputs.push_back(std::string(1 << 20, '9'));
  inputs.push_back("2025-01-31[" + std::string(1 << 20, 'a') + "]");
  int accepted = 0;
  for (const std::string& input : inputs) {
    Result<CivilDateTime> parsed = parse_civil_date_time(input);
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.message().empty());
      continue;
    }
    ++accepted;
    // The offset and annotations are not part of the value and so are not written back. The
    // comparison is therefore between values and not texts: +002025 comes back as 2025 and still
    // has to match.
    Result<CivilDateTime> again = parse_civil_date_time(format_civil_date_time(*parsed));
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, *parsed);
  }
  // Without a lower bound on the accepted texts, a reader that refused everything with some
  // message would pass this test and the round trip would never run.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace vorla_client
