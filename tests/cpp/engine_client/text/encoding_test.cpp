// Answer text by the WHATWG Encoding Standard: labels, charset parameters,
// every decoder and the byte order mark.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "engine_client/calculation.hpp"
#include "engine_client/text/encoding.hpp"
#include "vorla_base/utf8.hpp"

namespace engine_client::text {
namespace {

std::string utf8(std::u32string_view code_points) {
  std::string out;
  for (const char32_t cp : code_points) vorla_base::utf8::append(out, cp);
  return out;
}

std::string decode_as(std::string_view label, std::string_view bytes) {
  const auto encoding = encoding_for_label(label);
  EXPECT_TRUE(encoding) << label;
  return decode(std::string(bytes), encoding.value_or(Encoding::Utf8));
}

TEST(EncodingLabel, NamesTheStandardsEncoding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8\t", "UTF-8"},
      {"\f\n\r unicode-1-1-utf-8 ", "UTF-8"},
      {"latin1", "windows-1252"},
      {"ISO_8859-1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"cp1251", "windows-1251"},
      {"x-cp1251", "windows-1251"},
      {"koi8", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"L2", "ISO-8859-2"},
      {"iso-8859-15", "ISO-8859-15"},
      {"L9", "ISO-8859-15"},
      {"logical", "ISO-8859-8-I"},
      {"visual", "ISO-8859-8"},
      {"mac", "macintosh"},
      {"dos-874", "windows-874"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"866", "IBM866"},
      {"gb2312", "GBK"},
      {"X-GBK", "GBK"},
      {"gb18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"cseucpkdfmtjapanese", "EUC-JP"},
      {"csiso2022jp", "ISO-2022-JP"},
      {"windows-31j", "Shift_JIS"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"x-user-defined", "x-user-defined"},
  };
  for (const auto& [label, name] : cases) {
    const auto encoding = encoding_for_label(label);
    ASSERT_TRUE(encoding) << label;
    EXPECT_EQ(encoding_name(*encoding), name) << label;
  }
  for (const std::string_view unknown : {"", "  ", "utf-7", "latin 1", "utf-8\v", "iso-8859-1x", "u\xC5\xBF" "f-8",
                                         "x-user-defined-and-a-label-longer-than-any-known"}) {
    EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
  }
}

TEST(EncodingLabel, CharsetParameterOfAMimeType) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"text/csv; charset=koi8-r", "koi8-r"},
      {"text/csv;charset=\"ISO_8859-1\"", "ISO_8859-1"},
      {"text/plain; format=flowed; CHARSET=Shift_JIS ;x=y", "Shift_JIS"},
      {"text/csv; charset=\"a\\\"b\" junk; charset=x", "a\"b"},
      {"text/csv; charset=\"utf-8", "utf-8"},
      {"text/csv; charset=; charset=gbk", "gbk"},
      {"text/csv; foo; charset=big5", "big5"},
      {"text/csv; charset=big5; charset=gbk", "big5"},
      {" text/csv ; charset=big5 ", "big5"},
      {"text/csv", std::nullopt},
      {"text/csv; charset=", std::nullopt},
      {"text/csv; charset", std::nullopt},
      {"text/csv; charset =big5", std::nullopt},
      {"csv; charset=gbk", std::nullopt},
      {"text/; charset=gbk", std::nullopt},
      {"te xt/csv; charset=gbk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [mime, charset] : cases) EXPECT_EQ(charset_parameter(mime), charset) << mime;
}

// The Content-Type road as a whole: a label the Standard lacks, or none,
// reads UTF-8.
TEST(EncodingLabel, ContentTypeChoosesTheDecoder) {
  const std::tuple<std::optional<std::string>, std::string, std::string> cases[] = {
      {"text/csv; charset=windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"text/csv; charset=\"ISO_8859-1\"", "caf\xE9", "caf\xC3\xA9"},
      {"text/csv; charset=KOI8-R", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"text/csv; charset=utf-7", "caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
      {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/csv; charset=iso-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"text/csv; charset=latin1", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [content_type, body, want] : cases) {
    EXPECT_EQ(decode_text(body, content_type), want) << content_type.value_or("(none)");
  }
}

std::map<unsigned, char32_t> read_single_byte_index(const std::string& file) {
  std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/tests/data/whatwg-encoding/index-" + file + ".txt");
  EXPECT_TRUE(in) << file;
  std::map<unsigned, char32_t> index;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned pointer = 0;
    std::string code_point;
    fields >> pointer >> code_point;
    index[pointer] = static_cast<char32_t>(std::stoul(code_point, nullptr, 16));
  }
  return index;
}

// Every byte of every single-byte encoding, against the Standard's index.
TEST(EncodingDecode, SingleByteEncodingsFollowTheirIndex) {
  std::string every_byte;
  for (unsigned b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  int checked = 0;
  for (auto e = static_cast<unsigned>(Encoding::Ibm866); e <= static_cast<unsigned>(Encoding::XMacCyrillic); ++e) {
    const auto encoding = static_cast<Encoding>(e);
    std::string file(encoding_name(encoding));
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (file == "iso-8859-8-i") file = "iso-8859-8";
    const auto index = read_single_byte_index(file);
    ASSERT_FALSE(index.empty()) << file;
    std::u32string want;
    for (unsigned b = 0; b < 256; ++b) {
      const auto found = index.find(b - 0x80);
      want += b < 0x80 ? static_cast<char32_t>(b) : found != index.end() ? found->second : U'\uFFFD';
    }
    EXPECT_EQ(decode(std::string(every_byte), encoding), utf8(want)) << file;
    ++checked;
  }
  EXPECT_EQ(checked, 28);
}

// A byte string literal with its NUL bytes, all but the final one.
struct Bytes {
  template <std::size_t N>
  Bytes(const char (&literal)[N]) : view(literal, N - 1) {}  // NOLINT: implicit on purpose
  std::string_view view;
};

struct DecodeCase {
  std::string_view label;
  Bytes bytes;
  std::u32string_view want;
};

void expect_decodes(std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) {
    std::string shown;
    for (const char b : c.bytes.view) shown += std::to_string(static_cast<unsigned char>(b)) + ' ';
    EXPECT_EQ(decode_as(c.label, c.bytes.view), utf8(c.want)) << c.label << ": " << shown;
  }
}

TEST(EncodingDecode, Utf8ReplacesEachMaximalBadPart) {
  expect_decodes({
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", U"caf\u00E9 \U0001F600"},
      {"utf-8", "\xE0\x80", U"\uFFFD\uFFFD"},
      {"utf-8", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"utf-8", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"utf-8", "a\xF4\x90\x80\x80" "b", U"a\uFFFD\uFFFD\uFFFD\uFFFDb"},
      {"utf-8", "\xF0\x9F\x98" "A", U"\uFFFDA"},
      {"utf-8", "\xF0\x9F\x98", U"\uFFFD"},
      {"utf-8", "0123456789abcdef0123456789abcde\xFF", U"0123456789abcdef0123456789abcde\uFFFD"},
      {"utf-8", "\xEF\xBB", U"\uFFFD"},
  });
}

TEST(EncodingDecode, Gb18030TwoAndFourByteForms) {
  expect_decodes({
      {"gbk", "\xB0\xA1\xA1\xA1", U"\u554A\u3000"},
      {"gb18030", "\x80\xFF", U"\u20AC\uFFFD"},
      {"gb18030", "\x81\x30\x81\x30", U"\u0080"},
      {"gbk", "\x84\x31\xA4\x39", U"\uFFFF"},
      {"gb18030", "\x84\x31\xA5\x30", U"\uFFFD"},
      {"gb18030", "\x90\x30\x81\x30", U"\U00010000"},
      {"gb18030", "\xE3\x32\x9A\x35", U"\U0010FFFF"},
      {"gb18030", "\xE3\x32\x9A\x36", U"\uFFFD"},
      {"gb18030", "\x81\x35\xF4\x37", U"\uE7C7"},
      // A broken four-byte form: its second and third bytes are read again.
      {"gb18030", "\x81\x30\x20", U"\uFFFD0 "},
      {"gb18030", "\x81\x30\x81\x20", U"\uFFFD0\uFFFD "},
      {"gb18030", "\x81\x7F", U"\uFFFD\u007F"},
      {"gb18030", "\x81\xFF", U"\uFFFD"},
      {"gb18030", "\x81", U"\uFFFD"},
      {"gb18030", "\x81\x30", U"\uFFFD"},
      {"gb18030", "\x81\x30\x81", U"\uFFFD"},
  });
}

TEST(EncodingDecode, Big5PointersIncludingPairsAndAstral) {
  expect_decodes({
      {"big5", "\xA4\x40", U"\u4E00"},
      {"big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5", U"\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
      {"big5", "\x87\x45\x87\x48", U"\U00027267\U00027CB1"},
      {"big5", "\x87\x40", U"\u43F0"},
      {"big5", "\x81\x40", U"\uFFFD@"},
      {"big5", "\xA4\x80", U"\uFFFD"},
      {"big5", "\x80\xFFz", U"\uFFFD\uFFFDz"},
      {"big5", "a\xA4", U"a\uFFFD"},
  });
}

TEST(EncodingDecode, JapaneseAndKoreanMultiByte) {
  expect_decodes({
      {"euc-jp", "\xA4\xA2\x8E\xA1", U"\u3042\uFF61"},
      {"euc-jp", "\x8F\xA2\xAF", U"\u02D8"},
      {"euc-jp", "\x8E\xE0", U"\uFFFD"},
      {"euc-jp", "\xA4\x41", U"\uFFFDA"},
      {"euc-jp", "\x8F\xA2", U"\uFFFD"},
      {"euc-jp", "\x8F\x41", U"\uFFFDA"},
      {"shift_jis", "\x82\xA0\x80\xA1\xDF", U"\u3042\u0080\uFF61\uFF9F"},
      {"shift_jis", "\xF0\x40\xF9\xFC", U"\uE000\uE757"},
      {"shift_jis", "\xFC\xFC", U"\uFFFD"},
      {"shift_jis", "\x82\x20", U"\uFFFD "},
      {"shift_jis", "\xA0\xFD", U"\uFFFD\uFFFD"},
      {"euc-kr", "\xB0\xA1\x81\x41", U"\uAC00\uAC02"},
      {"euc-kr", "\x81\x40\xFF", U"\uFFFD@\uFFFD"},
      {"euc-kr", "\xB0", U"\uFFFD"},
  });
}

TEST(EncodingDecode, Iso2022JpStates) {
  expect_decodes({
      {"iso-2022-jp", "a\x1B$B\x30\x21\x21\x21\x1B(Bb", U"a\u4E9C\u3000b"},
      {"iso-2022-jp", "\x1B$@\x30\x21", U"\u4E9C"},
      {"iso-2022-jp", "\x1B(J\x5C\x7E", U"\u00A5\u203E"},
      {"iso-2022-jp", "\x1B(I\x21\x5F\x60", U"\uFF61\uFF9F\uFFFD"},
      {"iso-2022-jp", "\x1B(Ba", U"a"},
      // Two switches with nothing between them.
      {"iso-2022-jp", "\x1B(B\x1B(Ba", U"\uFFFDa"},
      {"iso-2022-jp", "\x0E\x0F\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"iso-2022-jp", "\x1B$B\x30", U"\uFFFD"},
      {"iso-2022-jp", "\x1B$B\x30\x1B(Bx", U"\uFFFDx"},
      {"iso-2022-jp", "\x1B$B\x30\x0A", U"\uFFFD"},
      {"iso-2022-jp", "\x1B", U"\uFFFD"},
      {"iso-2022-jp", "\x1B(Z", U"\uFFFD(Z"},
      {"iso-2022-jp", "\x1Bx", U"\uFFFDx"},
      {"iso-2022-jp", "\x1B(", U"\uFFFD("},
      // An escape that fails goes back to the last state switched to.
      {"iso-2022-jp", "\x1B(J\x1B(Z\x5C", U"\uFFFD(Z\u00A5"},
  });
}

TEST(EncodingDecode, Utf16ReplacementAndUserDefined) {
  expect_decodes({
      {"utf-16le", "A\x00\x3D\xD8\x00\xDE", U"A\U0001F600"},
      {"utf-16be", "\x00" "A\xD8\x3D\xDE\x00", U"A\U0001F600"},
      {"utf-16le", "\x3D\xD8\x41\x00", U"\uFFFDA"},
      {"utf-16be", "\xDE\x00\x00" "A", U"\uFFFDA"},
      {"utf-16le", "A\x00" "B", U"A\uFFFD"},
      {"utf-16le", "\x3D\xD8", U"\uFFFD"},
      {"iso-2022-kr", "abc", U"\uFFFD"},
      {"iso-2022-kr", "", U""},
      {"x-user-defined", "a\x80\xFF", U"a\uF780\uF7FF"},
  });
}

TEST(EncodingDecode, ByteOrderMarkOverridesTheLabelAndIsDropped) {
  expect_decodes({
      {"windows-1252", "\xEF\xBB\xBF" "caf\xC3\xA9", U"caf\u00E9"},
      {"shift_jis", "\xFE\xFF\x00" "A", U"A"},
      {"utf-16be", "\xFF\xFE" "A\x00", U"A"},
      {"utf-8", "\xFF\xFE" "A\x00", U"A"},
      {"utf-8", "\xEF\xBB\xBF", U""},
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFx", U"\uFEFFx"},
      {"utf-8", "\xEF\xBB\xBF\xFF", U"\uFFFD"},
      {"utf-16le", "\xFE\xFF\x00" "A", U"A"},
      {"iso-2022-kr", "\xEF\xBB\xBFok", U"ok"},
  });
}

// UTF-8 left to a caller that replaces as the Standard does: the bytes
// stay, less a byte order mark; other encodings are decoded as before.
TEST(EncodingDecode, Utf8CheckedByTheCaller) {
  const std::tuple<Encoding, std::string, std::string> cases[] = {
      {Encoding::Utf8, "bad\xFF\xE0\x80", "bad\xFF\xE0\x80"},
      {Encoding::Utf8, "\xEF\xBB\xBF" "a\xC3", "a\xC3"},
      {Encoding::Windows1252, "\xEF\xBB\xBF" "a\xC3", "a\xC3"},
      {Encoding::Windows1252, "caf\xE9", "caf\xC3\xA9"},
      {Encoding::Utf8, std::string("\xFF\xFE" "A\x00\x00\xDC", 6), "A\xEF\xBF\xBD"},
  };
  for (const auto& [encoding, bytes, want] : cases) {
    EXPECT_EQ(decode(std::string(bytes), encoding, Utf8Check::ByCaller), want) << bytes;
  }
}

}  // namespace
}  // namespace engine_client::text
