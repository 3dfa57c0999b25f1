/*
 * Compares the portable and SSE2 byte scans with a position worked out by the test itself. Each
 * text is uniform filler with at most one byte that should stop the scan, so the expected result
 * is that byte's address or the end of the text.
 */
#include "vorla_client/json/byte_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla_client::json::byte_scan {
namespace {

// The pointer refers to the string's own buffer, so the string must outlive it unchanged.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Every special byte at every position of texts of many lengths: the SSE2
// scans (where present) and the portable ones find the same byte, and the
// copying scans copy exactly the bytes before it.
TEST(JsonByteScan, ImplementationsAgree) {
  const unsigned char specials[] = {'"', '\\', 0x00, 0x1F, 0x80, 0xC3, 0xFF};
  const unsigned char plain[] = {'a', ' ', 0x7F, '~', '!'};
  for (std::size_t length = 1; length <= 40; ++length) {
    // With `at` equal to `length` no byte is replaced, which covers a scan that runs to the end.
    for (std::size_t at = 0; at <= length; ++at) {
      for (const unsigned char special : specials) {
        std::string text(length, static_cast<char>(plain[length % 5]));
        if (at < length) text[at] = static_cast<char>(special);
        const auto* const begin = bytes(text);
        const auto* const end = begin + length;
        for (const bool non_ascii : {false, true}) {
          // Quote, backslash and control bytes stop every scan; bytes from 0x80 up do so only with
          // non_ascii. For 0xC3 at 17 of 20, the result is offset 20 without it and 17 with it.
          const bool flagged = at < length && (special < 0x80 || non_ascii);
          const auto* const expected = flagged ? begin + at : end;
          EXPECT_EQ(find_special_portable(begin, end, non_ascii), expected) << length << " " << at;
          std::vector<char> copy(length + 16, '#');
          char* out = copy.data();
          EXPECT_EQ(copy_plain_portable(begin, end, out, non_ascii), expected);
          EXPECT_EQ(std::string(copy.data(), out), text.substr(0, expected - begin));
          // Outside a template the untaken branch is still compiled, so the SSE2 names need the
          // #if as well.
          if constexpr (kHaveSse2) {
#if VORLA_JSON_SSE2
            EXPECT_EQ(find_special_sse2(begin, end, non_ascii), expected) << length << " " << at;
            // The portable copy moved `out` forward, so it goes back to the start before the
            // second copy.
            out = copy.data();
            EXPECT_EQ(copy_plain_sse2(begin, end, out, non_ascii), expected);
            EXPECT_EQ(std::string(copy.data(), out), text.substr(0, expected - begin));
#endif
          }
        }
      }
      // Whitespace runs that end at `at`.
      for (const char space : {' ', '\n', '\t', '\r'}) {
        std::string text(length, space);
        if (at < length) text[at] = 'x';
        const auto* const begin = bytes(text);
        const auto* const expected = begin + at;
        EXPECT_EQ(skip_space_portable(begin, begin + length), expected);
        EXPECT_EQ(skip_space(begin, begin + length), expected);
#if VORLA_JSON_SSE2
        EXPECT_EQ(skip_space_sse2(begin, begin + length), expected);
#endif
      }
    }
  }
}

}  // namespace
}  // namespace vorla_client::json::byte_scan
