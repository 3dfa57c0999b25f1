// The value syntax of environment variables.
#include <gtest/gtest.h>

#include <string>

#include "engine_client/config/env_value.hpp"
#include "vorla_client/json/writer.hpp"

namespace engine_client {
namespace {

// Comparing JSON text shows the type as well as the value: a string `"30"` differs from the number
// 30, and a floating 1000.0 from an integer 1000.
std::string compact(const vorla_client::json::Value& v) {
  std::string out;
  vorla_client::json::CompactWriter w(out);
  vorla_client::json::write(w, v);
  return out;
}

struct Case {
  std::string_view text;
  std::string_view json;  // the value read, as compact JSON
};

TEST(EnvValue, TypedValues) {
  // Integers stay exact from -9223372036854775808 to 18446744073709551615; one step beyond either
  // end gives a floating number. Inside brackets a bare word runs to the next comma or closing
  // bracket, so `read write` is one element, trimmed at its ends. In a table the first `=` ends
  // the key, so `{k = a=b}` gives k the value `a=b`. One trailing comma is allowed.
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"  true\t", "true"},
      {"30", "30"},
      {"+2", "2"},
      {"0", "0"},
      {"-0", "0"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"2.5", "2.5"},
      {"1e3", "1000.0"},
      {"-0.5E-2", "-0.005"},
      {R"("")", R"("")"},
      {R"("30")", R"("30")"},
      {R"("a \"b\" \\ \n\r\t")", R"("a \"b\" \\ \n\r\t")"},
      {R"("\u{e9}\u{1F600}")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {R"("nul\0")", R"("nul\u0000")"},
      {"[]", "[]"},
      {"[read, write]", R"(["read","write"])"},
      {"[ read write , 3, true, 2.5, \"q, \" ]", R"(["read write",3,true,2.5,"q, "])"},
      {"[a=b]", R"(["a=b"])"},
      {"[a,]", R"(["a"])"},
      {"[[a], {k = v}]", R"([["a"],{"k":"v"}])"},
      {"{}", "{}"},
      {"{url = \"https://h\", timeout_seconds = 30}", R"({"url":"https://h","timeout_seconds":30})"},
      {"{\"a key\" = [x], b = {c = false},}", R"({"a key":["x"],"b":{"c":false}})"},
      {"{k = a=b}", R"({"k":"a=b"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(read_env_value(c.text)), c.json) << c.text;
}

TEST(EnvValue, AnythingElseIsThePlainTextUnchanged) {
  // Reading never fails: text that does not fit the syntax in full comes back as a string with its
  // blanks intact. So `True` and `007` are words, 1e400 is too large for a double, D800 is a
  // surrogate and 110000 lies past the last code point. One bad part, such as a repeated key,
  // turns the whole table back into text.
  const std::string_view cases[] = {
      "",
      " ",
      "word",
      " two words ",
      "True",
      "FALSE",
      "007",
      "1.",
      ".5",
      "1e",
      "1e400",
      "inf",
      "nan",
      "0x1F",
      "1_000",
      "--1",
      "https://example.com:8080/x?y=1",
      "\"unterminated",
      "\"bad escape \\q\"",
      "\"\\u{D800}\"",
      "\"\\u{110000}\"",
      "\"\\u{}\"",
      "\"\\u{1234567}\"",
      "\"\\u00e9\"",
      "\"a\" b",
      "[a",
      "[a,,b]",
      "[,]",
      "[a] tail",
      "[a b c",
      "[\"a\" b]",
      "{a}",
      "{a = }",
      "{= v}",
      "{a = 1, a = 2}",
      "{a = [1] b = 2}",
      "[}",
      "{]",
      "a, b",
  };
  for (std::string_view text : cases) {
    auto v = read_env_value(text);
    ASSERT_TRUE(v.is_string()) << text;
    EXPECT_EQ(v.as_string(), text);
  }
}

TEST(EnvValue, NestingBeyondTheBoundStaysText) {
  // A depth of 3 gives `[[[]]]`, which is well formed, so depth alone can be the reason for a
  // refusal.
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The bound itself is still accepted; one level more gives back the entire text, not an array
  // cut off at the bound.
  EXPECT_TRUE(read_env_value(nested(kMaxEnvValueDepth)).is_array());
  const std::string deep = nested(kMaxEnvValueDepth + 1);
  auto v = read_env_value(deep);
  ASSERT_TRUE(v.is_string());
  EXPECT_EQ(v.as_string(), deep);
  // Far deeper input must not exhaust the stack either.
  EXPECT_TRUE(read_env_value(nested(1'000'000)).is_string());
}

}  // namespace
}  // namespace engine_client
