// Writing and reading the expression family beyond what the example table
// covers: the calls handed to a JsonWriter, the indented layout, and trees
// deeper than any recursion could go.
#include "vorla_client/model/expression_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/json_text.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client {
namespace {

using dsl::col;

// Records the shape calls as text, one entry per call.
class CallLog final : public json::JsonWriter {
 public:
  // Entries stay in call order. The closing calls carry no type name, so an end entry is matched
  // to its opening only by its position.
  std::vector<std::string> calls;
  void null() override { calls.push_back("null"); }
  void boolean(bool b) override { calls.push_back(b ? "true" : "false"); }
  // The prefixes keep the two integer overloads apart: the decimals of a rounding are logged as
  // "u2", a rule's priority as "i3".
  void integer(std::uint64_t u) override { calls.push_back("u" + std::to_string(u)); }
  void integer(std::int64_t i) override { calls.push_back("i" + std::to_string(i)); }
  void floating(double d) override { calls.push_back("f" + json::double_text(d)); }
  void text(std::string_view s) override { calls.push_back("text " + std::string(s)); }
  // The count is what the caller announces before the elements, so an announced size that changes
  // shows up in the log.
  void begin_array(std::size_t n) override { calls.push_back("[" + std::to_string(n)); }
  void end_array() override { calls.push_back("]"); }
  void begin_object(std::size_t n) override { calls.push_back("{" + std::to_string(n)); }
  void key(std::string_view name) override { calls.push_back("key " + std::string(name)); }
  void end_object() override { calls.push_back("}"); }
  void unit_variant(std::string_view type, std::uint32_t i, std::string_view v) override {
    calls.push_back(shape("unit", type, i, v));
  }
  void begin_newtype_variant(std::string_view type, std::uint32_t i, std::string_view v) override {
    calls.push_back(shape("newtype", type, i, v));
  }
  void end_newtype_variant() override { calls.push_back("end newtype"); }
  void begin_tuple_variant(std::string_view type, std::uint32_t i, std::string_view v,
                           std::size_t n) override {
    calls.push_back(shape("tuple", type, i, v) + " " + std::to_string(n));
  }
  void end_tuple_variant() override { calls.push_back("end tuple"); }
  void begin_record_variant(std::string_view type, std::uint32_t i, std::string_view v,
                            std::size_t n) override {
    calls.push_back(shape("record", type, i, v) + " " + std::to_string(n));
  }
  void end_record_variant() override { calls.push_back("end record"); }
  void begin_record(std::string_view type, std::size_t n) override {
    calls.push_back("struct " + std::string(type) + " " + std::to_string(n));
  }
  void end_record() override { calls.push_back("end struct"); }
  void field(std::string_view name) override { calls.push_back("field " + std::string(name)); }

 private:
  // Joins kind, type name, variant index and variant name, as in "unit RoundMode 1 HalfToEven".
  // The tuple and record callers append their element count.
  static std::string shape(const char* what, std::string_view type, std::uint32_t i,
                           std::string_view v) {
    return std::string(what) + " " + std::string(type) + " " + std::to_string(i) + " " +
           std::string(v);
  }
};

using testing::compact;
using testing::read_text;

// A rule set whose writer calls are listed in `rule_set_calls`.
Expression rule_set_expression() {
  // One rule and a default are enough to reach a struct, an array and all four variant forms:
  // newtype, tuple, record and unit.
  RuleSet rules;
  rules.rules.push_back(Rule{Condition::Equals{col("x"), PredicateValue::integer(1), false},
                             Expression::Round{col("y"), 2, RoundMode::HalfToEven}, 3});
  // Len has no payload, so it is logged as a unit variant inside the AggExpression newtype.
  rules.default_value = AggExpression{AggExpression::Len{}};
  return rules;
}

// Must change together with `rule_set_expression`. The numbers after the type names are variant
// indexes, so reordering the alternatives of a written type changes this list. A column made by
// `col` appears as plain text under Node, not as a struct.
const std::vector<std::string> rule_set_calls = {
    "newtype Expression 11 RuleSet",
    "struct RuleSet 2",
    "field rules",
    "[1",
    "struct Rule 3",
    "field condition",
    "tuple Condition 0 Equals 3",
    "newtype Expression 6 Value",
    "newtype PredicateValue 7 Node",
    "text x",
    "end newtype",
    "end newtype",
    "newtype Expression 6 Value",
    "newtype PredicateValue 2 Int",
    "i1",
    "end newtype",
    "end newtype",
    "false",
    "end tuple",
    "field on_match",
    "record Expression 7 Round 3",
    "field input",
    "newtype Expression 6 Value",
    "newtype PredicateValue 7 Node",
    "text y",
    "end newtype",
    "end newtype",
    "field decimals",
    "u2",
    "field round_mode",
    "unit RoundMode 1 HalfToEven",
    "end record",
    "field priority",
    "i3",
    "end struct",
    "]",
    "field default",
    "newtype Expression 5 AggExpression",
    "unit AggExpression 11 Len",
    "end newtype",
    "end struct",
    "end newtype",
};

TEST(ExpressionJson, WriterReceivesTypeNamesIndexesAndCounts) {
  CallLog log;
  json::write(log, rule_set_expression());
  EXPECT_EQ(log.calls, rule_set_calls);
}

// Far from the root, nodes are written through recorded calls: the writer
// must see the same calls.
TEST(ExpressionJson, DeepNodesGiveTheSameCalls) {
  // Must stay large enough for the rule set to lie in the part written through recorded calls; a
  // small value would repeat the test above.
  constexpr int kLevels = 300;
  Expression e = rule_set_expression();
  // Wraps from the inside out, so the rule set ends up as the innermost node.
  for (int i = 0; i < kLevels; ++i) e = Expression::Null{std::move(e)};
  CallLog log;
  json::write(log, e);
  // The expected log is 300 openings, the 42 calls of the rule set, then 300 endings. The endings
  // follow the whole inner list because each Null stays open until its input is written.
  std::vector<std::string> expected(kLevels, "newtype Expression 2 Null");
  expected.insert(expected.end(), rule_set_calls.begin(), rule_set_calls.end());
  expected.insert(expected.end(), kLevels, "end newtype");
  EXPECT_EQ(log.calls, expected);
}

TEST(ExpressionJson, IndentedLayout) {
  // The empty list and the absent order are chosen because they must look different: `[]` on the
  // same line for the first, `null` for the second, with neither field left out.
  const Expression over = dsl::over_with_options(col("a"), std::vector<Expression>{}, std::nullopt,
                                                 WindowMapping::GroupsToRows);
  std::string out;
  json::IndentedWriter w(out);
  json::write(w, over);
  EXPECT_EQ(out,
            "{\n"
            "  \"Over\": {\n"
            "    \"input\": {\n"
            "      \"Value\": {\n"
            "        \"Node\": \"a\"\n"
            "      }\n"
            "    },\n"
            "    \"partition_by\": [],\n"
            "    \"order_by\": null,\n"
            "    \"options\": \"GroupsToRows\"\n"
            "  }\n"
            "}");
  // Both layouts read back to the same tree.
  auto from_indented = read_text<Expression>(out);
  // Stops the test here on failure, because the next lines dereference the result.
  ASSERT_TRUE(from_indented.ok()) << from_indented.message();
  // Compares two trees that were both read from text, not with `over` itself: reading fills in the
  // node name that `col` leaves empty.
  EXPECT_EQ(*from_indented, *read_text<Expression>(compact(over)));
  // Writing the tree again gives the short form "Node":"a" even though its node is now filled in,
  // because node and column have the same name.
  EXPECT_EQ(compact(*from_indented),
            R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":[],"order_by":null,)"
            R"("options":"GroupsToRows"}})");
}

TEST(ExpressionJson, NonFiniteDecIsWrittenAsNull) {
  // JSON has no number for NaN or the infinities, so null stands in the number's place. Both a
  // literal and a float parameter of a function are checked, since the surrounding Dec and base
  // keys must remain.
  for (double d :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(compact(Expression(PredicateValue::dec(d))), R"({"Value":{"Dec":null}})");
    EXPECT_EQ(compact(Expression(MathFn{MathFn::Log{col("a"), d}})),
              R"({"MathFn":{"Log":{"input":{"Value":{"Node":"a"}},"base":null}}})");
  }
}

TEST(ExpressionJson, ColumnReferencesReadBackAsNodeAndColumn) {
  // `col` has an empty node; its text form reads back with node = column.
  auto back = read_text<Expression>(compact(col("a")));
  ASSERT_TRUE(back.ok());
  const auto* ref = std::get<PredicateValue>(back->v).node_ref();
  EXPECT_EQ(ref->node.text(), "a");
  EXPECT_EQ(ref->column.text(), "a");
}

// One call per level would exhaust an ordinary stack: even frames of 100 bytes would add up to 10
// MB.
constexpr int kDeep = 100000;

TEST(ExpressionJsonDepth, DeepTreesAreWrittenWithoutRecursion) {
  Expression e = col("x");
  Condition c = Condition::True{};
  for (int i = 0; i < kDeep; ++i) {
    // The old tree becomes the left operand, so the nesting runs down the left side and each right
    // operand is a plain 1. The move keeps each turn from copying the whole tree.
    e = Expression::BinaryExpression{BinaryOperator::Add, std::move(e), PredicateValue::integer(1)};
    c = Condition::Not{std::move(c)};
  }
  // The left operand is written before the right, so the full text is all openings, then the
  // column, then all closings. Of the four braces that end `close`, two belong to the literal and
  // two to the BinaryExpression.
  const std::string open = R"({"BinaryExpression":{"operator":"Add","left":)";
  const std::string close = R"(,"right":{"Value":{"Int":1}}}})";
  std::string expected;
  for (int i = 0; i < kDeep; ++i) expected += open;
  expected += R"({"Value":{"Node":"x"}})";
  for (int i = 0; i < kDeep; ++i) expected += close;
  EXPECT_TRUE(compact(e) == expected);  // not printed: megabytes

  const std::string not_text = compact(c);
  // Each level adds the eight characters of {"Not":} and the innermost "True" adds six with its
  // quotes, which gives 800,006. Comparing the size avoids building a second long text.
  EXPECT_EQ(not_text.size(), kDeep * std::string(R"({"Not":})").size() + 6);

  // Indentation grows with depth, so the indented text of such a tree is
  // quadratic in size; a thousand levels show that it is written the same.
  Expression medium = col("x");
  // A thousand levels is still more than the reader accepts, so the text cannot be checked by
  // reading it back; the start of the layout is compared instead.
  for (int i = 0; i < 1000; ++i) {
    medium = Expression::Null{std::move(medium)};
  }
  std::string indented;
  json::IndentedWriter w(indented);
  json::write(w, medium);
  auto back = read_text<Expression>(compact(medium));
  EXPECT_FALSE(back.ok());  // deeper than text may nest
  const std::string start = "{\n  \"Null\": {\n    \"Null\": {\n";
  EXPECT_EQ(indented.substr(0, start.size()), start);
}

TEST(ExpressionJsonDepth, DeepDocumentsAreRefusedNotRecursed) {
  // A document built in code, as deep as the tree above.
  json::Value doc = "True";
  // Each turn moves the document so far under a single "Not" key, which keeps the building linear
  // in the depth.
  for (int i = 0; i < kDeep; ++i) {
    json::Object o;
    o.insert_or_assign("Not", std::move(doc));
    doc = json::Value(std::move(o));
  }
  // The document made here is a temporary that lives until the end of this statement, so the read
  // has to finish within it.
  auto read = json::read<Condition>(json::document_of(doc).root());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), "recursion limit exceeded");

  // Depths that text can carry read normally.
  std::string text = R"("True")";
  // Each turn adds eight characters around the text, so 60 levels give 486. Writing the tree back
  // must reproduce them exactly.
  for (int i = 0; i < 60; ++i) text = R"({"Not":)" + text + "}";
  auto shallow = read_text<Condition>(text);
  ASSERT_TRUE(shallow.ok()) << shallow.message();
  EXPECT_EQ(compact(*shallow), text);
}

}  // namespace
}  // namespace vorla_client
