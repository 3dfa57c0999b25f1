// Full Unicode lower-casing (environment-variable names, answer formats,
// the vocabulary words of the bindings).
#include <gtest/gtest.h>

#include "vorla_base/unicode_lower.hpp"

namespace vorla_base {
namespace {

TEST(UnicodeLower, ByCodePoint) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"TIMEOUT_SECONDS", "timeout_seconds"},
      {"already lower 123_.", "already lower 123_."},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                // À É
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},                // Σ Ω
      {"TO\xE2\x84\xAA" "EN", "token"},                        // KELVIN SIGN lowers to k
      {"\xE2\x84\xA6", "\xCF\x89"},                            // OHM SIGN
      {"\xC4\xB0", "i\xCC\x87"},                               // İ: two code points
      {"\xC3\x9F", "\xC3\x9F"},                                // ß has no lower case
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                // DESERET CAPITAL LONG I
      {"\xD0\x81\xD0\xAF", "\xD1\x91\xD1\x8F"},                // Ё Я
      {"\xC7\x85", "\xC7\x86"},                                // Dž (title case)
      {"\xE1\xBA\x9E", "\xC3\x9F"},                            // ẞ
      {"A\xFF\xC3Z", "a\xFF\xC3z"},                            // ill-formed bytes kept
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower_unicode(in), want) << in;
}

// A capital sigma is final after a cased letter with none after it,
// case-ignorable characters skipped both ways; an ill-formed byte is neither
// cased nor case-ignorable. (tests/python/test_lower_casing.py compares every
// code point and context with Python's str.lower.)
TEST(UnicodeLower, FinalSigma) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xCE\xA3", "\xCF\x83"},                                   // Σ alone
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},               // ΑΣ
      {"A\xCE\xA3", "a\xCF\x82"},                                 // after ASCII
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},  // ΑΣΑ
      {"A\xCE\xA3\xCE\xA3", "a\xCF\x83\xCF\x82"},             // AΣΣ
      {"A'\xCE\xA3", "a'\xCF\x82"},                               // ' skipped back
      {"A\xCC\x81\xCE\xA3", "a\xCC\x81\xCF\x82"},             // combining acute skipped
      {"A\xCE\xA3.", "a\xCF\x82."},                               // . skipped, then the end
      {"A\xCE\xA3.B", "a\xCF\x83.b"},                             // . skipped to a letter
      {"A\xCE\xA3 B", "a\xCF\x82 b"},                             // a blank ends the word
      {"1\xCE\xA3", "1\xCF\x83"},                                 // a digit is not cased
      {"'\xCE\xA3", "'\xCF\x83"},                                 // nothing cased before
      {"A\xFF\xCE\xA3", "a\xFF\xCF\x83"},                       // a bad byte before
      {"A\xCE\xA3\xFF" "B", "a\xCF\x82\xFF" "b"},               // a bad byte after
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower_unicode(in), want) << in;
}

}  // namespace
}  // namespace vorla_base
