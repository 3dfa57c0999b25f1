// Scalars' text: a quoted scalar that the text ends in and a block mapping's
// key without its ':' are refused with their place; valid documents of every
// kind still read, quoted scalars' continuation lines at any indent included
// (as the tool's reader takes them).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dudezero_config/yaml/document.hpp"
#include "dudezero_config/yaml/records.hpp"

namespace dudezero_config {
namespace {

constexpr const char* kUnterminated = "unterminated quoted scalar";
constexpr const char* kNoColon = "mapping key without ':'";

TEST(ScalarText, RefusedWithTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      // Unclosed up to the end of the text: the rest would be the value.
      {"accessToken: \"ACCESS\nrefreshToken: 'REFRESH-SECRET\n", kUnterminated, 1, 14},
      {"accessToken: 'ACCESS\nrefreshToken: x\n", kUnterminated, 1, 14},
      {"a: \"x\n", kUnterminated, 1, 4},
      {"a: 'it''s\n\n", kUnterminated, 1, 4},
      {"a: \"x\\\"\n", kUnterminated, 1, 4},     // the quote is escaped
      {"a: x\nb: \"y\\\\\\\"\n", kUnterminated, 2, 4},
      {"a:\n  - \"x\n", kUnterminated, 2, 5},
      {"\"top\n", kUnterminated, 1, 1},
      {"a: !!str &t \"x\n", kUnterminated, 1, 13},
      {"a: &t # c\n  \"x\n", kUnterminated, 2, 3},
      {"\xC3\xA9: \"x\n", kUnterminated, 1, 4},  // columns count characters
      // A last line without ':' is no key with a null value.
      {"accessToken: A\nrefreshTo\n", kNoColon, 2, 1},
      {"a: 1\nb c\n", kNoColon, 2, 1},
      {"a:\n  b: 1\n  c\n", kNoColon, 3, 3},
      {"- a: 1\n  b\n- x\n", kNoColon, 2, 3},
      {"a: 1\nb:c\n", kNoColon, 2, 1},
      {"a: 1\n!!str &k b\n", kNoColon, 2, 1},
      {"a: 1\nb\r\n", kNoColon, 2, 1},
      // A '?' that is no key indicator of the key's mapping makes no
      // explicit key.
      {"a: what ?\nb\n", kNoColon, 2, 1},
      {"a: x # ?\nb\n", kNoColon, 2, 1},
      {"a:\n  ?\nb\n", kNoColon, 3, 1},
      {"?\nb\n", kNoColon, 2, 1},
      {"- ?\n  b\n  : x\n", kNoColon, 2, 3},
  };
  for (const Case& c : cases) {
    auto parsed = yaml::parse_document(c.text);
    if (parsed.ok()) {
      ADD_FAILURE() << "accepted: " << c.text;
      continue;
    }
    const YamlError& error = parsed.error();
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
  }
}

// The value of key "v" in the top-level mapping.
std::optional<std::string> value_of_v(const yaml::Document& doc) {
  for (const auto& [key, value] : doc.entries(doc.root()))
    if (doc.node(key).text == "v") return doc.node(value).text;
  return std::nullopt;
}

TEST(ScalarText, ValidDocumentsRead) {
  struct Case {
    const char* text;
    const char* v;
  };
  const Case cases[] = {
      {"v: it's\nb: 'x'\n", "it's"},
      {"v: say \"hi\"\nb: \"x\"\n", "say \"hi\""},
      {"v: x # it's \"\nb: 'y'\n", "x"},
      {"# 'a \"b\nv: x\n", "x"},
      {"v: 'it''s'\n", "it's"},
      {"v: \"a\\\"b\\\\\"\n", "a\"b\\"},
      {"v: |\n  \"open\n  'open\nb: x\n", "\"open\n'open\n"},
      {"v: >-\n  it's \"x\n", "it's \"x"},
      {"v: \"one\n two\"\n", "one two"},
      {"v: 'one\n\n two'\n", "one\ntwo"},
      {"v: \"one\n\n  two\"\n", "one\ntwo"},
      {"v: \"one\\\n two\"\n", "onetwo"},
      {"v: \"one\n \ttwo\"\n", "one two"},
      {"a:\n  b: \"x\n   y\"\nv: ok\n", "ok"},
      {"v: [\"a\", 'b''c', \"d\n  e\"]\nw: x\n", nullptr},
      {"v: {k: \"x]\", l: '}'}\n", nullptr},
      {"v: !!str \"x\"\n", "x"},
      {"v: &a 'x'\nw: *a\n", "x"},
      {"\"v\": 'x'\n", "x"},
      {"? 'v'\n: \"x\"\n", "x"},
      {"v: \"x\"\r\nb: 'y'\r\n", "x"},
      {"v: \"\"\n", ""},
      {"v: ''\n", ""},
      {"- \"x\n  y\"\n- a: \"x\n   y\"\n", nullptr},
      {"\"x\ny\"\n", nullptr},
      {"v : x\n", "x"},
      {"v:\tx\n", "x"},
      {"a:b: 1\nv: x\n", "x"},
      {"a#b: 1\nv: x\n", "x"},
      {"!!str &k v: x\n", "x"},
      {"'v' : x\n", "x"},
      {"w: 1\nv:\n", nullptr},
      {"w: 1\nv:", nullptr},
      {"? v\n", nullptr},
      {"? w\n: 1\n?\n  v\n", nullptr},
      {"v: {a, b: }\n", nullptr},
      {"v: [a: 1, b]\n", nullptr},
      {"w: x\n\n# end\n", nullptr},
      {"v: x # it's\n...\n", "x"},
      // Explicit keys with tags, anchors and comments before their text.
      {"? !!str v\n: x\n", "x"},
      {"? &k v\n: x\n", "x"},
      {"? # note\n  v\n: x\n", "x"},
      {"? !!str &k v\n: x\n", "x"},
      {"? &k !!str v\n: x\n", "x"},
      {"? # note\n  !!str v\n: x\n", "x"},
      {"? !!str # note\n  &k v\n: x\n", "x"},
      {"? !!str\n  v\n: x\n", "x"},
      {"?\n  # note\n\n  # more\n  v\n: x\n", "x"},
      {"? # note\r\n  v\r\n: x\r\n", "x"},
      {"w: 1\n? !!str 'v'\n: x\n", "x"},
      {"w:\n  ? !!str a\n  : b\nv: x\n", "x"},
      {"- ? &k v\n  : x\n- ? # note\n    v\n  : x\n", nullptr},
      {"{? !!str v : x}\n", "x"},
      {"v: {? &k a : b, ? # note\n  c : d}\n", nullptr},
      {"v: [? !!str a : b]\n", nullptr},
      // Continuation lines of quoted scalars need no indent: lines that
      // read as other entries are still the scalar's.
      {"v: 'x\ny'\n", "x y"},
      {"v: \"x\\\ny\"\n", "xy"},
      {"v: \"x\n\ty\"\n", "x y"},
      {"v: \"one\n\"\n", "one "},
      {"v: \"ACCESS\nw: x\"\n", "ACCESS w: x"},
      {"a:\n  b: \"one\n two\"\nv: x\n", "x"},
      {"a:\n  b: \"one\n  two\"\n", nullptr},
      {"- \"x\ny\"\n", nullptr},
      {"- a: \"x\n  y\"\n", nullptr},
      {"a:\n- \"x\ny\"\n", nullptr},
      {"a: [\"x\ny\"]\n", nullptr},
      {"a:\n  b: {c: \"x\n  y\"}\n", nullptr},
      {"a: &t\n  b: \"x\n  y\"\n", nullptr},
      // Explicit keys after a tagged or anchored key, and explicit keys
      // whose value is a tagged or anchored block scalar.
      {"!!str w: x\n? v\n: y\n", "y"},
      {"&a w: x\n? v\n: y\n", "y"},
      {"!!str &a w: x\n? v\n: y\n", "y"},
      {"? v\n: !!str |-\n  y\n", "y"},
      {"? v\n: &a |-\n  y\n", "y"},
      {"? v\n: !!str &a >\n  y\n  z\n", "y z\n"},
  };
  for (const Case& c : cases) {
    auto parsed = yaml::parse_document(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().to_string();
    if (c.v != nullptr) {
      EXPECT_EQ(value_of_v(*parsed), std::string(c.v)) << c.text;
    }
  }
}

// A broken credentials file names the place, never the text.
TEST(ScalarText, CredentialsRefusedWithoutTheirText) {
  auto read = yaml::read_credentials("accessToken: \"ACCESS\nrefreshToken: 'REFRESH-SECRET\n");
  ASSERT_FALSE(read.ok());
  const std::string shown = read.error().without_quotes().to_string();
  EXPECT_EQ(shown, "unterminated quoted scalar at line 1 column 14");
}

}  // namespace
}  // namespace dudezero_config
