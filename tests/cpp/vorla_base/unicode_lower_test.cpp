// Full Unicode lower-casing of environment-variable names.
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

}  // namespace
}  // namespace vorla_base
