#include "vorla_client/json/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/xorshift.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace vorla_client::json {
namespace {

using namespace std::string_literals;

TEST(JsonWriter, DoubleText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.0, "3.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123.456, "123.456"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1e300, "1e300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, DoubleTextReadsBack) {
  // Shortest digits must still name the same double.
  const double samples[] = {0.1 + 0.2,          1.0 / 3,  2.0 / 3e-300,
                            9007199254740993.0, 4.9e-324, 123456.789e-20};
  for (double d : samples) {
    auto v = parse(double_text(d));
    ASSERT_TRUE(v.ok()) << double_text(d);
    EXPECT_EQ(v->as_double(), d) << double_text(d);
  }
}

// Decimals people write (up to 15 digits, the point anywhere) and doubles
// of any bits: the text holds exactly the digits of the general shortest
// form and reads back as the same double.
TEST(JsonWriter, DoubleTextHasTheShortestDigits) {
  XorShift next{0x9E3779B97F4A7C15ULL};
  std::vector<double> samples = {0.3, 2.675, 1e-5, 999999999999999.9, 0.1 + 0.7, 1e15 - 1};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 15);
    std::string literal;
    for (int k = 0; k < digits; ++k) literal += static_cast<char>('0' + next() % 10);
    literal.insert(1 + next() % literal.size(), ".");
    samples.push_back(std::stod(literal) * (next() % 2 ? 1 : -1));
    samples.push_back(std::bit_cast<double>(next()));
  }
  const auto significant = [](std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9' && !(out.empty() && c == '0')) out += c;
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    return out;
  };
  for (const double d : samples) {
    if (!std::isfinite(d)) continue;
    const std::string text = double_text(d);
    char general[40];
    const char* end = std::to_chars(general, general + sizeof general, d,
                                    std::chars_format::scientific).ptr;
    EXPECT_EQ(significant(text), significant(std::string_view(general, end - general))) << text;
    const auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back->as_double(), d) << text;
  }
}

// The text laid out from the standard library's shortest scientific form:
// plain up to 16 places before the point (".0" after whole numbers), plain
// from 0.0001 on, "d.ddde-x" otherwise.
std::string laid_out(double d) {
  char sci[40];
  const double magnitude = std::abs(d);
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
  const std::string_view text(sci, static_cast<std::size_t>(sci_end - sci));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = text.substr(e_at + 1);
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  const int k = exponent + 1;
  std::string out = std::signbit(d) ? "-" : "";
  if (k - n >= 0 && k <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k - n), '0') + ".0";
  } else if (k >= 1 && k <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(k)) + "." + digits.substr(static_cast<std::size_t>(k));
  } else if (k >= -4 && k <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  } else {
    out += digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + "e" + std::to_string(k - 1);
  }
  return out;
}

// Decimals of one to five places with whole parts up to past 2^49 / 10^4,
// where short decimals stop being told apart from the product with 10^4,
// and their neighbouring doubles, which no short decimal names.
TEST(JsonWriter, DoubleTextOfFewPlaces) {
  XorShift next{0x94D049BB133111EBULL};
  std::vector<double> samples;
  for (std::uint64_t whole = 1; whole < 1000000000000ULL; whole = whole * 3 + 1) {
    for (const std::uint64_t w : {whole - 1, whole, std::uint64_t{56294995342} + whole % 3 - 1}) {
      for (int places = 1; places <= 5; ++places) {
        std::string literal = std::to_string(w) + ".";
        for (int k = 0; k < places; ++k) literal += static_cast<char>('0' + next() % 10);
        literal.back() = static_cast<char>('1' + next() % 9);
        double d = 0;
        std::from_chars(literal.data(), literal.data() + literal.size(), d);
        samples.insert(samples.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)});
      }
    }
  }
  for (const double d : samples) {
    EXPECT_EQ(double_text(d), laid_out(d));
    EXPECT_EQ(double_text(-d), laid_out(-d));
  }
}

// Integers and whole doubles at every digit count and on both sides of
// each power of ten, through the writers and a document of them.
TEST(JsonWriter, IntegersOfEveryLength) {
  std::vector<std::uint64_t> magnitudes = {0, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t p = 1; p <= 10000000000000000000ULL; p *= 10) {
    magnitudes.insert(magnitudes.end(), {p - 1, p, p + 1, p * 9 / 10 + p / 3});
    if (p == 10000000000000000000ULL) break;
  }
  std::string expected = "[";
  std::string compact;
  CompactWriter w(compact);
  w.begin_array(0);
  for (const std::uint64_t u : magnitudes) {
    w.integer(u);
    expected += std::to_string(u) + ",";
    if (u <= std::uint64_t{1} << 63) {
      const std::int64_t i = static_cast<std::int64_t>(0 - u);
      w.integer(i);
      expected += std::to_string(i) + ",";
    }
    if (u < std::uint64_t{1} << 53) {
      w.floating(static_cast<double>(u));
      expected += std::to_string(u) + ".0,";
    }
  }
  w.end_array();
  expected.back() = ']';
  EXPECT_EQ(compact, expected);
  const auto doc = parse_document(expected);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(to_compact_text(doc->root()), expected);
}

// Every layout at and around its limits, with one to seventeen digits.
TEST(JsonWriter, DoubleTextLayoutAtEveryPlace) {
  XorShift next{0xD1B54A32D192ED03ULL};
  int checked = 0;
  for (int digits = 1; digits <= 17; ++digits) {
    for (int point = -8; point <= 22; ++point) {
      for (int i = 0; i < 20; ++i) {
        std::string literal;
        for (int k = 0; k < digits; ++k) literal += static_cast<char>('0' + next() % 10);
        literal[0] = static_cast<char>('1' + next() % 9);
        if (i % 3 == 0) literal.replace(1, std::string::npos, literal.size() - 1, '0');
        literal += "e" + std::to_string(point - digits);
        double d = 0;
        std::from_chars(literal.data(), literal.data() + literal.size(), d);
        if (i % 2 == 1) d = -d;
        EXPECT_EQ(double_text(d), laid_out(d)) << literal;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 17 * 31 * 20);
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"q\"b\\n\n\x01", R"("q\"b\\n\n\u0001")"},
      {"\b\t\n\f\r\x1f", R"("\b\t\n\f\r\u001f")"},
      {"\0"s, R"("\u0000")"},
      {"/\x7f\xC3\xA9", "\"/\x7f\xC3\xA9\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// Every special byte at every place of texts longer than one machine word:
// the writer's escapes and the reader's decoding must agree.
TEST(JsonWriter, EscapesAtEveryPosition) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f",
                                  "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(19, 'a');
      text.insert(at, special);
      std::string json;
      append_quoted(json, text);
      EXPECT_EQ(json.find_first_of(std::string("\x01\x1f\n", 3)), std::string::npos);
      auto back = parse(json);
      ASSERT_TRUE(back.ok()) << json << ": " << back.message();
      EXPECT_EQ(back->as_string(), text) << json;
    }
  }
}

// The writers' quoting, which takes short texts in whole words, agrees
// with append_quoted at every length up to past two SSE blocks, with every
// special byte at every place, after an ASCII text and after one that is
// not; the buffer tells whether the text left ASCII.
TEST(JsonWriter, WriterQuotingAtEveryLengthAndPlace) {
  const std::string specials[] = {"",       "\"",     "\\",       "\n",
                                  "\0"s,    "\x1f",   "\x7f",      "\xC3\xA9",
                                  "\xF0\x9F\x98\x80"};
  ByteBuffer buffer;  // reused, as build_json reuses its buffer
  for (const char* before : {"ascii", "\xC3\xA9"}) {
    for (const std::string& special : specials) {
      for (std::size_t length = 0; length <= 33; ++length) {
        // One plain text of each length.
        const std::size_t last = special.empty() ? 0 : length;
        for (std::size_t at = 0; at <= last; ++at) {
          std::string text(length, 'a');
          for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
          text.insert(at, special);
          std::string expected = "[";
          append_quoted(expected, before);
          expected += ',';
          append_quoted(expected, text);
          expected += ']';
          buffer.clear();
          {
            IndentedWriter w(buffer);
            w.begin_array(2);
            w.text(before);
            w.text(text);
            w.end_array();
          }
          const std::string got(buffer.view());
          std::string flat;
          for (char c : got) {
            if (c != '\n' && c != ' ') flat += c;
          }
          ASSERT_EQ(flat, expected) << "special " << special.size() << " at " << at;
          const bool ascii = (before[0] & 0x80) == 0 && (special.empty() || (special[0] & 0x80) == 0);
          EXPECT_EQ(buffer.non_ascii, !ascii) << got;
        }
      }
    }
  }
}

// A buffer of its own grows without losing what it holds, keeps its
// memory when cleared, and gives it back when released.
TEST(JsonWriter, ByteBufferGrowsAndIsReused) {
  ByteBuffer buffer;
  std::string expected = "[";
  {
    CompactWriter w(buffer);
    w.begin_array(0);
    for (int i = 0; i < 10'000; ++i) {
      w.integer(i);
      expected += std::to_string(i) + ",";
    }
    w.text(std::string(100'000, 'y'));
    expected += '"' + std::string(100'000, 'y') + "\"]";
    w.end_array();
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_FALSE(buffer.non_ascii);
  const std::size_t capacity = buffer.capacity();
  const char* memory = buffer.data();
  buffer.clear();
  {
    CompactWriter w(buffer);
    w.text("\xC3\xA9");
  }
  EXPECT_EQ(buffer.view(), "\"\xC3\xA9\"");
  EXPECT_TRUE(buffer.non_ascii);
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(buffer.data(), memory);
  buffer.release();
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.view(), "");
}

// The window example: an Over expression in both layouts.
void write_over(JsonWriter& w) {
  w.begin_record_variant("Expression", 0, "Over", 4);
  w.field("input");
  w.begin_newtype_variant("Expression", 1, "Value");
  w.begin_newtype_variant("PredicateValue", 2, "Node");
  w.text("a");
  w.end_newtype_variant();
  w.end_newtype_variant();
  w.field("partition_by");
  w.begin_array(0);
  w.end_array();
  w.field("order_by");
  w.null();
  w.field("options");
  w.unit_variant("WindowMapping", 0, "GroupsToRows");
  w.end_record_variant();
}

TEST(JsonWriter, Layouts) {
  std::string compact;
  CompactWriter c(compact);
  write_over(c);
  EXPECT_EQ(compact, R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":[],"order_by":null,)"
                     R"("options":"GroupsToRows"}})");

  std::string indented;
  IndentedWriter i(indented);
  write_over(i);
  EXPECT_EQ(indented, R"({
  "Over": {
    "input": {
      "Value": {
        "Node": "a"
      }
    },
    "partition_by": [],
    "order_by": null,
    "options": "GroupsToRows"
  }
})");
}

// The bound counts every byte up to the line that would pass it: the text
// one byte shorter than the bound is written whole, one byte more is not.
TEST(JsonWriter, IndentedSizeBound) {
  std::string whole;
  IndentedWriter unbounded(whole);
  write_over(unbounded);
  std::string out;
  IndentedWriter exact(out, whole.size());
  write_over(exact);
  EXPECT_EQ(out, whole);

  std::string cut;
  IndentedWriter tight(cut, whole.size() - 2);
  try {
    write_over(tight);
    ADD_FAILURE() << "no TextTooLarge";
  } catch (const TextTooLarge& large) {
    EXPECT_EQ(large.depth, 0u);  // the last line, the closing brace, passed it
    EXPECT_LE(cut.size(), whole.size() - 2);
  }
}

TEST(JsonWriter, ModelShapes) {
  std::string out;
  CompactWriter w(out);
  w.begin_array(4);
  w.begin_tuple_variant("Condition", 3, "Equals", 3);
  write(w, std::vector<int>{1, -2});
  write(w, std::optional<double>());
  write(w, true);
  w.end_tuple_variant();
  w.begin_record("SortOptions", 0);
  w.end_record();
  write(w, std::pair<std::string, std::uint8_t>("x", 255));
  write(w, std::optional<std::string>("s"));
  w.end_array();
  EXPECT_EQ(out, R"([{"Equals":[[1,-2],null,true]},{},["x",255],"s"])");
}

TEST(JsonWriter, DocumentValues) {
  const char* text = R"({"a":[1,-2,3.5,-0.0,"x",true,false,null,{},[]],"b":{"c":[[]]}})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(to_compact_text(*v), text);
  EXPECT_EQ(to_indented_text(*v), R"({
  "a": [
    1,
    -2,
    3.5,
    -0.0,
    "x",
    true,
    false,
    null,
    {},
    []
  ],
  "b": {
    "c": [
      []
    ]
  }
})");
  // Through the abstract interface the text is the same.
  std::string via_interface;
  CompactWriter concrete(via_interface);
  JsonWriter& abstract = concrete;
  write_json(abstract, *v);
  EXPECT_EQ(via_interface, text);
  EXPECT_EQ(to_compact_text(Value()), "null");
  EXPECT_EQ(to_indented_text(Value(Array())), "[]");
}

// The writers fill a string grown ahead of the text: the caller's string
// holds exactly what is there before plus the text once a value is whole
// (while the writer lives), at finish(), and after a write cut short.
TEST(JsonWriter, CallerStringHoldsExactlyTheText) {
  std::string out = "prefix:";
  {
    CompactWriter w(out);
    w.integer(7);
    EXPECT_EQ(out, "prefix:7");
    w.begin_array(0);
    w.text("a");
    w.finish();
    EXPECT_EQ(out, "prefix:7[\"a\"");
    w.boolean(false);
    w.end_array();
    EXPECT_EQ(out, "prefix:7[\"a\",false]");
  }
  {
    std::string cut;
    {
      IndentedWriter w(cut);
      w.begin_object(1);
      w.key("k");
    }
    EXPECT_EQ(cut, "{\n  \"k\": ");
  }
  // Past the first chunks, and texts long enough to go to the string
  // directly, with every escape kind inside and short values after them.
  std::string long_text(100'000, 'x');
  long_text[1] = '"', long_text[50'000] = '\n', long_text[99'998] = '\x01';
  std::string expected = "[";
  std::string compact;
  {
    CompactWriter w(compact);
    w.begin_array(0);
    for (int i = 0; i < 3000; ++i) {
      if (i % 1000 == 999) {
        w.text(long_text);
        append_quoted(expected, long_text);
      } else {
        w.integer(i);
        expected += std::to_string(i);
      }
      expected += ',';
      w.floating(0.5);
      expected += "0.5,";
    }
    w.null();
    w.end_array();
    expected += "null]";
  }
  EXPECT_EQ(compact, expected);
  EXPECT_NE(compact.find("x\\\"xx"), std::string::npos);
  EXPECT_NE(compact.find("\\u0001x\""), std::string::npos);
}

TEST(JsonWriter, DeepDocumentWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  Value v(Array{});
  for (int i = 0; i < kDepth; ++i) {
    Array a;
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  const std::string text = to_compact_text(v);
  EXPECT_EQ(text.size(), 2u * (kDepth + 1));
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

}  // namespace
}  // namespace vorla_client::json
