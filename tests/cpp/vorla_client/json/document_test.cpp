#include "vorla_client/json/document.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/xorshift.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client::json {
namespace {

Document read(std::string_view text) {
  Document doc;
  auto r = doc.parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.message());
  return doc;
}

TEST(JsonDocument, WalksValuesByKindAndNumberClass) {
  const Document doc = read(
      R"({"n":null,"t":true,"f":false,"u":18446744073709551615,"neg":-9223372036854775808,)"
      R"("d":-0.5,"z":-0,"s":"a\"\u00e9\ud83d\ude00","a":[1,[],{}],"o":{"k":"v"}})");
  const ValueRef root = doc.root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 10u);
  std::vector<std::string> names;
  for (const MemberRef m : root.members()) names.emplace_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"n", "t", "f", "u", "neg", "d", "z", "s", "a", "o"}));

  EXPECT_TRUE(root.find("n")->is_null());
  EXPECT_TRUE(root.find("t")->as_bool());
  EXPECT_FALSE(root.find("f")->as_bool());
  EXPECT_EQ(root.find("u")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(root.find("neg")->as_negative(), INT64_MIN);
  EXPECT_EQ(root.find("d")->as_double(), -0.5);
  ASSERT_TRUE(root.find("z")->is_double());
  EXPECT_TRUE(std::signbit(root.find("z")->as_double()));
  EXPECT_EQ(root.find("s")->as_string(), "a\"\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(root.find("missing").has_value());

  const ValueRef a = *root.find("a");
  ASSERT_TRUE(a.is_array());
  std::vector<Kind> kinds;
  for (const ValueRef item : a.elements()) kinds.push_back(item.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Unsigned, Kind::Array, Kind::Object}));
  EXPECT_EQ(a.span(), 4u);
  EXPECT_EQ(root.find("o")->find("k")->as_string(), "v");
  EXPECT_EQ(root.find("u")->to_double(), 18446744073709551615.0);
}

TEST(JsonDocument, RepeatedNamesKeepFirstPlaceAndLastValue) {
  struct Case {
    std::string text;
    std::string compact;
  };
  // Objects of `count` members (past the sizes checked pair by pair and by
  // the small table) that give "m7" and the last member again.
  const auto numbered = [](int count) {
    Case c{"{", "{"};
    const std::string last = "m" + std::to_string(count - 1);
    for (int i = 0; i < count; ++i) c.text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    c.text += R"("m7":{"x":[1,2]},")" + last + R"(":"last"})";
    for (int i = 0; i < count; ++i) {
      c.compact += "\"m" + std::to_string(i) + "\":";
      c.compact += i == 7 ? R"({"x":[1,2]})" : i == count - 1 ? R"("last")" : std::to_string(i);
      c.compact += i < count - 1 ? "," : "}";
    }
    return c;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":{"x":3}})", R"({"a":{"x":3},"b":2})"},
      {R"({"a":[1,{"q":1,"q":2}],"a":[],"b":0})", R"({"a":[],"b":0})"},
      {R"([{"k":1,"k":2,"k":3},{"long name over eight":1,"long name over eight":2}])",
       R"([{"k":3},{"long name over eight":2}])"},
      {R"({"":1,"":2})", R"({"":2})"},
      // Same length and ends, different middles: not repeated.
      {R"({"abcdefgh-1-abcdefgh":1,"abcdefgh-2-abcdefgh":2})",
       R"({"abcdefgh-1-abcdefgh":1,"abcdefgh-2-abcdefgh":2})"},
      // Names of inner objects between the outer ones: each object is
      // checked on its own names only.
      {R"({"a":{"b":1,"c":{"a":2,"b":3}},"b":{"b":4,"b":5},"c":6})",
       R"({"a":{"b":1,"c":{"a":2,"b":3}},"b":{"b":5},"c":6})"},
      {R"({"a":{"x":1},"b":{"a":2,"b":3,"a":4},"a":5})", R"({"a":5,"b":{"a":4,"b":3}})"},
      // The same name written with and without escapes.
      {R"({"ab":1,"a\u0062":2,"\u00e9":3,"\u00E9":4})", "{\"ab\":2,\"\xC3\xA9\":4}"},
      numbered(30),
      numbered(60),
      numbered(100),
  };
  for (const Case& c : cases) {
    const Document doc = read(c.text);
    EXPECT_EQ(to_compact_text(doc.root()), c.compact) << c.text;
    // The members walk agrees with the count.
    if (doc.root().is_object()) {
      std::size_t members = 0;
      for (auto it = doc.root().members().begin(); it != doc.root().members().end(); ++it) ++members;
      EXPECT_EQ(members, doc.root().size());
    }
  }
}

TEST(JsonDocument, FailsLikeTheTextReaderAndIsReusable) {
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string texts[] = {
      "",     "[1,]",        R"({"a" 1})", "[1] x", "\"a\x01\"", "\"\xC3\x28\"", "01",
      "1e",   "-",           "1e999",      "tru",   R"("\ud800")", "{\"a\":1,}", deep,
      "[1 2", "{\"a\":1 \"b\"", R"(["\u00zz"])",
  };
  Document doc;
  for (const std::string& text : texts) {
    auto r = doc.parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message(), parse(text).message()) << text;
    EXPECT_TRUE(doc.empty());
    // The same document reads a good text afterwards, larger ones too.
    ASSERT_TRUE(doc.parse(R"({"after":[1,"x"]})").ok());
    EXPECT_EQ(to_compact_text(doc.root()), R"({"after":[1,"x"]})");
  }
  const std::string big = "[" + std::string(5000, ' ') + "\"" + std::string(70000, 'y') + "\"]";
  ASSERT_TRUE(doc.parse(big).ok());
  EXPECT_EQ(doc.root().elements().begin().operator*().as_string().size(), 70000u);
  ASSERT_TRUE(doc.parse("7").ok());
  EXPECT_EQ(doc.root().as_unsigned(), 7u);
}

// Non-ASCII bytes in long strings are copied in blocks and checked once the
// string closes: every sequence, well-formed or not, at every offset of a
// block and next to an escape or the closing quote, reads as the pull
// reader (which checks each byte as it comes) reads it.
TEST(JsonDocument, ChecksUtf8AtEveryOffset) {
  const std::string sequences[] = {
      "\xC3\xA9",         "\xE2\x82\xAC",     "\xF0\x9F\x98\x80",  // well-formed
      "\xC3",             "\xE2\x82",         "\xF0\x9F\x98",       // cut short
      "\xC0\xAF",         "\xE0\x80\xAF",     "\xED\xA0\x80",       // overlong, surrogate
      "\xF4\x90\x80\x80", "\x80",             "\xFF",
  };
  const struct {
    std::string text, decoded;
  } tails[] = {{"", ""},
               {"\\n", "\n"},
               {"z", "z"},
               {"\xC3\xA9", "\xC3\xA9"},
               {std::string(20, 'z'), std::string(20, 'z')}};
  Document doc;
  std::size_t refused = 0;
  for (const std::string& seq : sequences) {
    for (const auto& tail : tails) {
      for (std::size_t at = 0; at < 40; ++at) {
        const std::string body = std::string(at, 'a') + seq;
        const std::string text = "[\"" + body + tail.text + "\"" + std::string(20, ' ') + "]";
        TextReader pull(text);
        Token t;
        while ((t = pull.next()) != Token::Error && t != Token::End) {
        }
        const auto r = doc.parse(text);
        ASSERT_EQ(r.ok(), t == Token::End) << at << ": " << text;
        if (r.ok()) {
          EXPECT_EQ(doc.root().elements().begin().operator*().as_string(), body + tail.decoded);
        } else {
          ++refused;
          EXPECT_EQ(r.message(), pull.located_error()) << text;
        }
      }
    }
  }
  EXPECT_EQ(refused, 9u * 5 * 40);  // the ill-formed sequences, everywhere
}

// A leading value: read up to its last byte, whatever follows; refused where
// the value itself does not read or nests deeper than allowed.
TEST(JsonDocument, ReadsALeadingValue) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    std::size_t length;  // 0: refused
  };
  const Case cases[] = {
      {R"({"a":[1,2]} trailing, not JSON)", 128, 11},
      {R"([ "x" , {} ]],)", 128, 12},
      {"[[[]]]", 3, 6},
      {"[[[]]]", 2, 0},
      {R"({"a":1,"a":2}{)", 128, 13},
      {"[1,", 128, 0},
      {"[1,]", 128, 0},
      {R"({"a" 1})", 128, 0},
      {" [1]", 128, 0},
  };
  Document doc;
  for (const Case& c : cases) {
    std::size_t length = 0;
    const bool ok = doc.read_leading(c.text, c.max_depth, length);
    ASSERT_EQ(ok, c.length != 0) << c.text;
    if (!ok) {
      EXPECT_TRUE(doc.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(length, c.length) << c.text;
    EXPECT_EQ(to_compact_text(doc.root()), to_compact_text(read(c.text.substr(0, length)).root()))
        << c.text;
  }
}

// Whether every number of a read document is plain, judged on its cells.
bool plain_numbers(const Document& doc) {
  const ValueRef root = doc.root();
  for (const Cell* c = root.cell(); c != root.cell() + root.span(); ++c) {
    const ValueRef v(c);
    if (v.is_unsigned() && v.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (v.is_double() && (std::fabs(v.as_double()) >= 9223372036854775808.0 ||
                          (v.as_double() == 0 && std::signbit(v.as_double())))) {
      return false;
    }
  }
  return true;
}

// The check without a reading: plain exactly where a document reads the
// text and holds plain numbers only, faults and depth included.
TEST(JsonDocument, PlainCheckAgreesWithTheReading) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const std::string long_string =
      "[\"" + std::string(40, 'x') + "\\n\xC3\xA9" + std::string(40, 'y') + "\"]";
  // After a short string, enough text that its sixteen bytes after the
  // opening quote are looked at in one step.
  const std::string more = ",1,2,3,4,5,6,7,8,9]";
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {R"({"result":[1,-2,2.5,"x",null,true,false,{"a":[]},{}]})", true},
      {" [ 9223372036854775807 , -9223372036854775808 ] ", true},
      {"[0, 0.0, -0.5, 1e-300, 1e-400, 9.2e18]", true},
      {R"({"a":1,"a":2})", true},
      {R"(["\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t", )" "\"caf\xC3\xA9\"]", true},
      {deepest, true},
      {long_string, true},
      {"9223372036854775808", false},
      {"[18446744073709551615]", false},
      {"[1, -9223372036854775809]", false},
      {"100000000000000000000", false},
      {"-0", false},
      {"[-0.0]", false},
      {"[9.3e18]", false},
      {"[1e300]", false},
      {R"({"other":-0,"result":1})", false},
      {"", false},
      {"[1,]", false},
      {R"({"a" 1})", false},
      {"[1] x", false},
      {"\"a\x01\"", false},
      {"\"\xC3\x28\"", false},
      {"01", false},
      {"1e", false},
      {"1e999", false},
      {"tru", false},
      {R"("\ud800")", false},
      {R"(["\u00zz"])", false},
      {"{\"a\":1,}", false},
      {too_deep, false},
      {"[1 2", false},
      {"\"open", false},
      {"[\"" + std::string(40, 'x'), false},
      // Short strings with more text after them: the closing quote in the
      // last of the sixteen bytes and just past them; an escaped quote, a
      // control byte, ill-formed and well-formed UTF-8 before the closing
      // quote; a control byte just after it.
      {"[\"0123456789abcde\"" + more, true},
      {"[\"0123456789abcdef\"" + more, true},
      {"[\"a\\\"b\"" + more, true},
      {"[\"a\x01\"" + more, false},
      {"[\"a\xC3\x28\"" + more, false},
      {"[\"\xC3\xA9\"" + more, true},
      {"[\"a\"\x01" + more, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_json(c.text), c.plain) << c.text;
    Document doc;
    const bool reads = doc.parse(c.text).ok();
    EXPECT_EQ(reads && plain_numbers(doc), c.plain) << c.text;
  }
}

TEST(JsonDocument, WritesLikeTheValueWriters) {
  const std::string texts[] = {
      "null",
      "[]",
      "{}",
      R"("tab\t quote\" back\\ nl\n ctl\u0001 \u00e9 end")",
      R"([1.5,-2,0.1,1e300,-0.0,1e-7,123456789012345678,18446744073709551615])",
      R"({"a":{"b":[[],{},[{}]],"c":"x"},"d":[true,false,null]})",
      std::string(128, '[') + std::string(128, ']'),
      R"({"long":")" + std::string(100, 'z') + R"(\n\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\u0001"})",
  };
  for (const std::string& text : texts) {
    const Document doc = read(text);
    const Value tree = to_value(doc.root());
    EXPECT_EQ(tree, *parse(text)) << text;
    EXPECT_EQ(to_compact_text(doc.root()), to_compact_text(tree)) << text;
    EXPECT_EQ(to_indented_text(doc.root()), to_indented_text(tree)) << text;
    // Appending keeps what the string held.
    std::string out = "head:";
    append_compact(out, doc.root());
    EXPECT_EQ(out, "head:" + to_compact_text(tree));
    // Through the generic writer interface, embedded in another value.
    std::string embedded;
    CompactWriter w(embedded);
    w.begin_array(2);
    write_json(static_cast<JsonWriter&>(w), doc.root());
    w.integer(1);
    w.end_array();
    EXPECT_EQ(embedded, "[" + to_compact_text(tree) + ",1]");
  }
}

// Decimal literals of up to 19 significant digits with the point anywhere,
// and some exponents: the document reader gives the double from_chars
// gives, bit for bit.
TEST(JsonDocument, DoublesAreCorrectlyRounded) {
  XorShift next{0x2545F4914F6CDD1DULL};
  std::vector<std::string> literals = {"0.1",      "0.3",   "2.5e-3",   "9007199254740993.0",
                                       "1.7976931348623157e308",      "5e-324", "0.000001",
                                       "123.456e2", "1E+2", "-0.0000", "4.9406564584124654e-324"};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 19);
    std::string d;
    for (int k = 0; k < digits; ++k) d += static_cast<char>('0' + next() % 10);
    while (d.size() > 1 && d[0] == '0') d.erase(0, 1);
    const std::size_t point = 1 + next() % d.size();
    std::string literal = (next() % 2 ? "-" : "") + d.substr(0, point);
    literal += "." + (point < d.size() ? d.substr(point) : "0");
    if (next() % 8 == 0) literal += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    literals.push_back(literal);
  }
  std::string text = "[";
  for (const std::string& l : literals) text += l + ",";
  text.back() = ']';
  const Document doc = read(text);
  std::size_t i = 0;
  for (const ValueRef v : doc.root().elements()) {
    double expected = 0;
    std::from_chars(literals[i].data(), literals[i].data() + literals[i].size(), expected);
    ASSERT_TRUE(v.is_double()) << literals[i];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(expected))
        << literals[i];
    ++i;
  }
  EXPECT_EQ(i, literals.size());
}

// Numbers of every length up to past 20 digits, alone (so that they end
// the text) and inside arrays, whole and with a fraction or an exponent:
// the class and the value the standard conversions give (-0 is a double).
TEST(JsonDocument, NumbersOfEveryLength) {
  XorShift next{0x9E3779B97F4A7C15ULL};
  int checked = 0;
  for (int length = 1; length <= 22; ++length) {
    for (int round = 0; round < 12; ++round) {
      std::string digits;
      for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + next() % 10);
      if (length > 1) digits[0] = static_cast<char>('1' + next() % 9);
      if (round == 0) digits.replace(1, std::string::npos, digits.size() - 1, '9');
      const std::string sign = round % 2 == 1 ? "-" : "";
      const std::string suffixes[] = {"", ".5", ".0123456789", "e3", ".25E-2"};
      for (const std::string& suffix : suffixes) {
        const std::string literal = sign + digits + suffix;
        for (const bool alone : {true, false}) {
          const std::string text = alone ? literal : "[" + literal + " ,7]";
          Document doc;
          ASSERT_TRUE(doc.parse(text).ok()) << text;
          const ValueRef v = alone ? doc.root() : *doc.root().elements().begin();
          const char* const first = literal.data();
          const char* const last = first + literal.size();
          std::uint64_t u = 0;
          std::int64_t i = 0;
          double d = 0;
          if (suffix.empty() && sign.empty() && std::from_chars(first, last, u).ec == std::errc()) {
            ASSERT_TRUE(v.is_unsigned()) << text;
            EXPECT_EQ(v.as_unsigned(), u) << text;
          } else if (suffix.empty() && std::from_chars(first, last, i).ec == std::errc() &&
                     i != 0) {  // -0 reads as a double
            ASSERT_TRUE(v.is_negative()) << text;
            EXPECT_EQ(v.as_negative(), i) << text;
          } else {
            std::from_chars(first, last, d);
            ASSERT_TRUE(v.is_double()) << text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(d))
                << text;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 22 * 12 * 5 * 2);
  // A leading zero before more digits is refused, at every length.
  for (int length = 2; length <= 12; ++length) {
    Document doc;
    EXPECT_FALSE(doc.parse("[0" + std::string(static_cast<std::size_t>(length - 1), '7') + "]").ok());
  }
}

}  // namespace
}  // namespace vorla_client::json
