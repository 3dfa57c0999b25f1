/*
 * Tests JSON reading at two levels: `parse`, which builds a whole value, and `TextReader`, which
 * hands out one token at a time. Most tests are tables that pair a text with its exact message and
 * position, or with its value written back as compact text. Others cover the nesting limit,
 * cut-off texts, and reads that follow a failed or very large one. The last two drive `TextReader`
 * by hand, including skipping a container and staying failed after an error.
 */
#include "vorla_client/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorla_client/json/writer.hpp"

namespace vorla_client::json {
namespace {

using namespace std::string_literals;

// A text that parses when it should not comes back as "parsed: " and its value, so the mismatch
// shows what was accepted.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  return v.ok() ? "parsed: " + to_compact_text(*v) : v.message();
}

// A column counts bytes from 1 up to the offending one, and a newline starts the count again: in
// `[1 2]` the `2` is byte 4. At the end of the text the column is the number of bytes read on that
// line. A number out of range is reported where it starts, so `[0, -1e999]` gives column 5.
TEST(JsonText, SyntaxMessagesWithPositions) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\n  ]", "trailing comma at line 2 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[x]", "expected value at line 1 column 2"},
      {"]", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"(["a\)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1e+x]", "invalid number at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[0, -1e999]", "number out of range at line 1 column 5"},
      {"{\"a\":\n[1,\n2,,]}", "expected value at line 3 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonText, InvalidTextInStrings) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"a\xC3\"", "invalid UTF-8 in string at line 1 column 3"},             // cut short
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // > U+10FFFF
      {"\"\xE2\x82", "invalid UTF-8 in string at line 1 column 2"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
      {R"(["x", "\udfff\ud800"])", "lone trailing surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      // Past a run of plain bytes longer than a machine word.
      {"\"abcdefghijk\xff\"", "invalid UTF-8 in string at line 1 column 13"},
      {"\"abcdefghijklmnop\tq\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"\"abcdefghijklmnop", "EOF while parsing a string at line 1 column 17"},
      {"\xff", "expected value at line 1 column 1"},
      {"[1]\xff", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonText, Strings) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0000")", "\0"s},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xF0\x9F\x98\x80 \xC3\xA9\x7f\"", "\xF0\x9F\x98\x80 \xC3\xA9\x7f"},
      {R"("esc\n then a long plain run after it")", "esc\n then a long plain run after it"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.message();
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

// A whole number keeps an integer kind while it fits 64 bits, unsigned or negative, and becomes a
// double beyond that. A fraction or an exponent makes it a double even when the value is whole, as
// in `1E2`. Too small a number is rounded to zero with its sign kept, while too large a one is
// refused.
TEST(JsonText, NumberClassification) {
  struct Case {
    const char* text;
    Value::Kind kind;
    const char* written;
  };
  const Case cases[] = {
      {"0", Value::Kind::Unsigned, "0"},
      {"18446744073709551615", Value::Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::Double, "1.8446744073709552e19"},
      {"-1", Value::Kind::Negative, "-1"},
      {"-9223372036854775808", Value::Kind::Negative, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::Double, "-9.223372036854776e18"},
      {"-0", Value::Kind::Double, "-0.0"},
      {"0.0", Value::Kind::Double, "0.0"},
      {"2.0", Value::Kind::Double, "2.0"},
      {"1E2", Value::Kind::Double, "100.0"},
      {"1e-2", Value::Kind::Double, "0.01"},
      {"-1.5e+3", Value::Kind::Double, "-1500.0"},
      {"1e-400", Value::Kind::Double, "0.0"},
      {"-1e-400", Value::Kind::Double, "-0.0"},
      {"0.0000000001e-300", Value::Kind::Double, "1e-310"},
      {"0.000000000000000000000000000000000000000000000000001e-300", Value::Kind::Double, "0.0"},
      {"123456789012345678901234567890e-20", Value::Kind::Double, "1234567890.1234567"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.message();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact_text(*v), c.written) << c.text;
  }
  // A thousand-digit integer is a double; a thousand-digit one beyond the
  // double range is refused.
  auto long_int = parse("1" + std::string(300, '0'));
  ASSERT_TRUE(long_int.ok());
  EXPECT_EQ(long_int->as_double(), 1e300);
  EXPECT_EQ(parse_error(std::string(1000, '9')), "number out of range at line 1 column 1");
}

TEST(JsonText, RepeatedMemberKeepsFirstPlaceLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":{"x":3}})");
  ASSERT_TRUE(v.ok());
  // The later value replaces 1 in the slot that the first `a` took, which is why `a` still comes
  // before `b`.
  EXPECT_EQ(to_compact_text(*v), R"({"a":{"x":3},"b":2})");
}

// 128 open containers are accepted and the next opening bracket is refused at its own position.
// Each `{"a":` is 5 bytes, so the 129th brace is byte 128 * 5 + 1 = 641. With a million brackets
// the error is still at column 129, so the depth reached does not grow with the input.
TEST(JsonText, NestingLimit) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(parse(nested(128)).ok());
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 129");
}

TEST(JsonText, TruncatedTextsAllFail) {
  // The outer object is closed by the last byte, so no shorter prefix can be complete. A bare
  // number would not serve here, since `1` cut from `12` parses. The contents put cuts inside
  // numbers, literals, escapes and a surrogate pair.
  const std::string text =
      R"({"a": [1, -2.5e3, "x\u00e9\n", true, false, null, {"b": {}}], "c": "\ud83d\ude00"})";
  ASSERT_TRUE(parse(text).ok());
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(parse(text.substr(0, n)).ok()) << text.substr(0, n);
  }
}

// The reader's work stacks are reused from one read to the next: what a
// failed or very large read leaves behind must not leak into the next one.
TEST(JsonText, ReadsAfterFailedAndLargeReads) {
  const std::string good = R"({"k":[1,{"m":"v"}],"n":[]})";
  std::string large = "[";
  // Builds 100,000 one-element arrays inside one array: very wide, but only two levels deep, so
  // the nesting limit does not apply.
  for (int i = 0; i < 100'000; ++i) large += i == 0 ? "[0]" : ",[0]";
  large += "]";
  const std::vector<std::string> before = {R"({"a":[1,2,{"b":[3,)", R"([[[{"x":1},)", large,
                                           R"({"a":1,"a")"};
  for (const std::string& first : before) {
    auto earlier = parse(first);
    if (first == large) {
      ASSERT_TRUE(earlier.ok());
      EXPECT_EQ(earlier->as_array().size(), 100'000u);
    } else {
      EXPECT_FALSE(earlier.ok()) << first;
    }
    // The same small text follows each earlier read. It mixes nested and empty containers, so
    // leftover elements or members would show in the text written back.
    auto v = parse(good);
    ASSERT_TRUE(v.ok()) << first;
    EXPECT_EQ(to_compact_text(*v), good) << first;
  }
}

TEST(JsonText, PullTokens) {
  TextReader r(R"( {"a": [1, -2, 2.5, "s"], "b": {"c": null}, "d": [true, false]} )");
  std::vector<std::string> seen;
  for (Token t = r.next(); t != Token::End; t = r.next()) {
    // The fatal assertion also ends the loop. A failed reader keeps returning Error, so without it
    // the wait for End would go on for ever.
    ASSERT_NE(t, Token::Error) << r.located_error();
    switch (t) {
      case Token::BeginArray:
        seen.push_back("[");
        break;
      case Token::EndArray:
        seen.push_back("]");
        break;
      case Token::BeginObject:
        seen.push_back("{");
        break;
      case Token::EndObject:
        seen.push_back("}");
        break;
      case Token::Key:
        // `string()` gives the text of a key and of a string value alike; the token tells them
        // apart, and the "key " prefix and the quotes keep that difference in the list.
        seen.push_back("key " + std::string(r.string()));
        break;
      case Token::Null:
        seen.push_back("null");
        break;
      case Token::True:
        seen.push_back("true");
        break;
      case Token::False:
        seen.push_back("false");
        break;
      case Token::Unsigned:
        seen.push_back(std::to_string(r.unsigned_value()));
        break;
      case Token::Negative:
        seen.push_back(std::to_string(r.negative_value()));
        break;
      case Token::Double:
        seen.push_back(double_text(r.double_value()));
        break;
      case Token::String:
        seen.push_back('"' + std::string(r.string()) + '"');
        break;
      // End is caught by the loop condition and Error by the assertion, so neither gets this far.
      default:
        break;
    }
  }
  // Commas, colons and white space yield no tokens of their own.
  const std::vector<std::string> expected = {"{", "key a", "[",     "1",     "-2",   "2.5", "\"s\"",
                                             "]", "key b", "{",     "key c", "null", "}",   "key d",
                                             "[", "true",  "false", "]",     "}"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(r.next(), Token::End);
}

TEST(JsonText, SkipAndPositions) {
  TextReader r("[\n  {\"x\": [1, {\"y\": 2}]},\n  7\n]");
  ASSERT_EQ(r.next(), Token::BeginArray);
  ASSERT_EQ(r.next(), Token::BeginObject);
  // Called just after the opening token, it reads on past the matching brace, nested containers
  // included. One level is then left open, the outer array.
  ASSERT_TRUE(r.skip_container());
  EXPECT_EQ(r.depth(), 1u);
  // Standing just after the closing brace on line 2.
  EXPECT_EQ(r.locate("invalid type: map, expected a string"),
            "invalid type: map, expected a string at line 2 column 22");
  // The comma and the line break after the skipped object are passed over by this call.
  ASSERT_EQ(r.next(), Token::Unsigned);
  EXPECT_EQ(r.unsigned_value(), 7u);

  // Skipping still checks the syntax of what it passes over: the comma before `]` is reported at
  // the bracket, byte 11.
  TextReader bad("[{\"x\": [1,]}]");
  ASSERT_EQ(bad.next(), Token::BeginArray);
  ASSERT_EQ(bad.next(), Token::BeginObject);
  EXPECT_FALSE(bad.skip_container());
  EXPECT_EQ(bad.located_error(), "trailing comma at line 1 column 11");
  EXPECT_EQ(bad.next(), Token::Error);  // stays failed
}

}  // namespace
}  // namespace vorla_client::json
