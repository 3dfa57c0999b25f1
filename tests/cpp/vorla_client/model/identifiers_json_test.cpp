/*
 * Pins the JSON text of column references, identifiers and join modes in both directions. Values
 * go through a compact or indented writer and the text is compared exactly; reading goes through
 * read_text, whose result carries either a value or a message. Reading and writing are not mirror
 * images for references, so the two directions have tables of their own.
 */
#include "vorla_client/model/identifiers_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json_text.hpp"

namespace vorla_client {
namespace {

using testing::compact;
using testing::read_text;

TEST(ValueNodeRefJson, WrittenForms) {
  struct Case {
    const char* node;
    const char* column;
    const char* json;
  };
  // A node that is empty or equal to the column is dropped and the column stands alone; any other
  // node gives a pair. So ("a", "") stays a pair, since its node differs from its column.
  const Case cases[] = {
      {"", "a", R"("a")"},   // a column of the current table
      {"a", "a", R"("a")"},  // node and column alike
      {"a", "b", R"(["a","b"])"}, {"", "", R"("")"}, {"a", "", R"(["a",""])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(ValueNodeRef(NodeName(c.node), ColumnName(c.column))), c.json) << c.json;
  }
  std::string indented;
  json::IndentedWriter w(indented);
  json::write(w, ValueNodeRef(NodeName("a"), ColumnName("b")));
  EXPECT_EQ(indented, "[\n  \"a\",\n  \"b\"\n]");
}

TEST(ValueNodeRefJson, ReadForms) {
  struct Case {
    const char* json;
    const char* node;
    const char* column;
    // Differs from json where a pair folds: ["","x"] reads with an empty node but is written as
    // "x", which would then read back as node x, column x.
    const char* written_back;
  };
  const Case cases[] = {
      {R"("a")", "a", "a", R"("a")"},
      {R"("")", "", "", R"("")"},
      {R"(["a","b"])", "a", "b", R"(["a","b"])"},
      {R"(["","x"])", "", "x", R"("x")"},
      {R"(["a",""])", "a", "", R"(["a",""])"},
      {R"(["a","a"])", "a", "a", R"("a")"},
  };
  for (const Case& c : cases) {
    auto r = read_text<ValueNodeRef>(c.json);
    // Stops the test on a failed read, because the lines below dereference the result.
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.message();
    EXPECT_EQ(r->node.text(), c.node) << c.json;
    EXPECT_EQ(r->column.text(), c.column) << c.json;
    EXPECT_EQ(compact(*r), c.written_back) << c.json;
  }
}

TEST(ValueNodeRefJson, Refusals) {
  // Only one string or an array of exactly two strings is accepted. Wrong lengths, wrong element
  // types and other JSON kinds all end in the same message, so it does not tell which element was
  // at fault.
  for (const char* json : {"[]", R"(["a"])", R"(["a","b","c"])", R"(["a",1])", R"([1,"a"])",
                           R"({"a":"b"})", "1", "null", "true", R"([["a"],"b"])"}) {
    auto r = read_text<ValueNodeRef>(json);
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.message(), "data did not match any variant of untagged enum Raw") << json;
  }
}

TEST(IdentifierJson, ReadAndWrite) {
  auto empty = read_text<NodeName>(R"("")");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // In this raw string \n is a backslash and an n, the JSON escape. Reading turns it into one
  // newline character, and writing must escape it again.
  auto names = read_text<std::vector<ColumnName>>(R"(["a","b\n"])");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ((*names)[1].text(), "b\n");
  std::string out;
  json::CompactWriter w(out);
  json::write(w, *names);
  EXPECT_EQ(out, R"(["a","b\n"])");
  EXPECT_EQ(read_text<BranchId>("1").message(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_text<DataViewName>("null").message(), "invalid type: null, expected a string");
}

TEST(JoinModeJson, ReadAndWrite) {
  for (const char* name : {"Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"}) {
    auto r = read_text<JoinMode>("\"" + std::string(name) + "\"");
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(join_mode_name(*r), name);
    std::string out;
    json::CompactWriter w(out);
    json::write(w, *r);
    EXPECT_EQ(out, "\"" + std::string(name) + "\"");
  }
  const char* kUnknown =
      "unknown variant `semi`, expected one of `Left`, `Right`, `Inner`, `Cross`, `Full`, "
      "`Semi`, `Anti`";
  EXPECT_EQ(read_text<JoinMode>(R"("semi")").message(), kUnknown);
  // A variant may also come as an object with its name as the key, but then its value must be
  // null.
  EXPECT_EQ(read_text<JoinMode>(R"({"Semi":null})").value(), JoinMode::Semi);
  EXPECT_EQ(read_text<JoinMode>(R"({"Semi":1})").message(),
            "invalid type: integer `1`, expected unit");
}

}  // namespace
}  // namespace vorla_client
