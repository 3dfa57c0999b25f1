// The "Breakdown" node kind: its JSON form, refusals, walks and copies.
#include "vorla_client/breakdown/breakdown_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pipelines.hpp"
#include "vorla_client/graph/node_list_reader.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::breakdown {
namespace {

// The members of the object `text`, in its order.
Result<Breakdown> read_text(const std::string& text) {
  json::Document doc;
  auto parsed = doc.parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // A text that does not parse fails the test and is also handed back as an error, so that the
  // callers' own checks on the result stop them.
  if (!parsed) return std::move(parsed).error();
  // The member references are gathered and used while the document they were taken from is still
  // alive in this function.
  std::vector<json::MemberRef> fields;
  for (const json::MemberRef m : doc.root().members()) fields.push_back(m);
  return read_breakdown(fields);
}

std::string written(const Breakdown& breakdown) {
  std::string out;
  json::CompactWriter w(out);
  // write_fields emits just the members, so the braces around them have to come from here.
  w.begin_object(6);
  EXPECT_TRUE(BreakdownNodeSpec(breakdown).write_fields(w).ok());
  w.end_object();
  return out;
}

// A spec object around one level-operation entry.
std::string with_entry(const std::string& entry) {
  // The entry is spliced in as raw text, which lets the refusal cases pass malformed entries. A
  // caller may also join several entries with commas.
  return R"({"attributes":[],"filter":"True","level_operations":[)" + entry +
         R"(],"value_nodes":[]})";
}

TEST(BreakdownNodeJson, MinimalObjectAndDefaults) {
  auto b = read_text(R"({"attributes":[],"filter":"True","value_nodes":[]})");
  ASSERT_TRUE(b.ok()) << b.message();
  // The three fields given here are the required ones. With empty lists and the filter "True" the
  // result equals a default-constructed Breakdown, so the absent separator and level operations
  // fall back to defaults.
  EXPECT_EQ(*b, Breakdown{});
  EXPECT_FALSE(b->node_id_separator.has_value());
  // The writer uses an order of its own, with value_nodes before filter, and spells out the absent
  // fields as null and an empty list.
  EXPECT_EQ(written(*b),
            R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":null,)"
            R"("level_operations":[]})");

  // An empty separator is not an absent one; unknown keys are dropped.
  auto empty =
      read_text(R"({"attributes":["k"],"extra":{"x":1},"filter":"True","node_id_separator":"",)"
                R"("value_nodes":[]})");
  ASSERT_TRUE(empty.ok()) << empty.message();
  // The distinction matters later: an absent separator turns into ":" on expansion, while an empty
  // one joins the parts with nothing between them.
  EXPECT_EQ(empty->node_id_separator, std::optional<std::string>(""));
  EXPECT_EQ(written(*empty),
            R"({"attributes":["k"],"value_nodes":[],"filter":"True","node_id_separator":"",)"
            R"("level_operations":[]})");
}

TEST(BreakdownNodeJson, LevelOperationsRoundTrip) {
  // The four entries cover a range written as an array, no range, a range object with its keys
  // swapped, and a Limit without any fields.
  const std::string text = with_entry(
      R"([[1,3],{"Sort":[{"by":{"Value":{"Node":"amount"}},"descending":true,"nulls_last":false}]}],)"
      R"([null,{"Filter":{"Greater":[{"Value":{"Node":"qty"}},{"Value":{"Int":2}}]}}],)"
      R"([{"end":1,"start":3},{"Limit":{"offset":-5,"limit":4294967295,"other":1}}],)"
      R"([null,{"Limit":{}}])");
  auto b = read_text(text);
  ASSERT_TRUE(b.ok()) << b.message();
  ASSERT_EQ(b->level_operations.size(), 4u);
  EXPECT_EQ(b->level_operations[0].range, (LevelRange{1, 3}));
  // The end is exclusive, so 1 to 3 applies to level 2 and no longer to level 3.
  EXPECT_TRUE(b->level_operations[0].applies_to(2));
  EXPECT_FALSE(b->level_operations[0].applies_to(3));
  // A range whose end is not above its start is kept and covers nothing.
  EXPECT_EQ(b->level_operations[2].range, (LevelRange{3, 1}));
  EXPECT_FALSE(b->level_operations[2].applies_to(1));
  // The unknown key "other" inside the Limit is dropped, and 4294967295 is the largest limit that
  // fits its 32-bit type.
  EXPECT_EQ(b->level_operations[2].operation.op, LevelOperation::Variant(Limit{-5, 4294967295u}));
  EXPECT_EQ(b->level_operations[3].operation.op, LevelOperation::Variant(Limit{}));
  EXPECT_EQ(
      written(*b),
      R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":null,)"
      R"("level_operations":[[{"start":1,"end":3},{"Sort":[{"by":{"Value":{"Node":)"
      R"("amount"}},"descending":true,"nulls_last":false}]}],[null,{"Filter":{"Greater":)"
      R"([{"Value":{"Node":"qty"}},{"Value":{"Int":2}}]}}],[{"start":3,"end":1},{"Limit":{"offset":-5,"limit":4294967295}}],)"
      R"([null,{"Limit":{"offset":null,"limit":null}}]]})");
  // The comparison is between values and not texts: the range read as [1,3] is written as an
  // object with start and end, so the text changes on the first trip while the meaning stays.
  auto again = read_text(written(*b));
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, *b);
}

// Messages are compared in full, so changing the wording in the reader, even by a backtick, fails
// these cases.
TEST(BreakdownNodeJson, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // This is an object left open after two valid fields; each case that uses it adds the faulty
  // field and closes the brace.
  const std::string base = R"({"attributes":[],"filter":"True",)";
  // The cases go from the outer object inwards: missing and mistyped fields, the length of the
  // entry pair, the two forms of a range, the operation's variant and last the Limit's numbers. A
  // whole number outside its type is an "invalid value", as with 4294967296, one above the 32-bit
  // maximum, whereas a fraction is an "invalid type". A range object refuses unknown keys such as
  // "step", unlike the Limit object.
  const std::vector<Case> cases = {
      {R"({"value_nodes":[]})", "missing field `attributes`"},
      {R"({"attributes":[],"value_nodes":[]})", "missing field `filter`"},
      {R"({"attributes":[],"filter":"True"})", "missing field `value_nodes`"},
      {base + R"("level_operations":null,"value_nodes":[]})",
       "invalid type: null, expected a sequence"},
      {base + R"("node_id_separator":5,"value_nodes":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"attributes":{},"filter":"True","value_nodes":[]})",
       "invalid type: map, expected a sequence"},
      {with_entry("5"), "invalid type: integer `5`, expected a tuple of size 2"},
      {with_entry("[]"), "invalid length 0, expected a tuple of size 2"},
      {with_entry("[null]"), "invalid length 1, expected a tuple of size 2"},
      {with_entry(R"([null,{"Limit":{}},3])"),
       "invalid length 3, expected fewer elements in array"},
      {with_entry(R"([{"start":1},"Sort"])"), "missing field `end`"},
      {with_entry(R"([{"end":1},"Sort"])"), "missing field `start`"},
      {with_entry(R"([{"start":1,"step":2,"end":3},"Sort"])"),
       "unknown field `step`, expected `start` or `end`"},
      {with_entry(R"([[1],"Sort"])"), "invalid length 1, expected struct Range"},
      {with_entry(R"([[1,2,3],"Sort"])"), "invalid length 3, expected fewer elements in array"},
      {with_entry(R"(["x","Sort"])"), R"(invalid type: string "x", expected struct Range)"},
      {with_entry(R"([[-1,2],"Sort"])"), "invalid value: integer `-1`, expected usize"},
      {with_entry(R"([{"start":0,"end":2.5},"Sort"])"),
       "invalid type: floating point `2.5`, expected usize"},
      {with_entry(R"([null,"Sort"])"), "invalid type: unit variant, expected newtype variant"},
      {with_entry(R"([null,"Filter"])"), "invalid type: unit variant, expected newtype variant"},
      {with_entry(R"([null,"Limit"])"), "invalid type: unit variant, expected struct variant"},
      {with_entry(R"([null,"Top"])"),
       "unknown variant `Top`, expected one of `Sort`, `Filter`, `Limit`"},
      {with_entry(R"([null,{"Top":[]}])"),
       "unknown variant `Top`, expected one of `Sort`, `Filter`, `Limit`"},
      {with_entry(R"([null,{"Sort":[],"Filter":"True"}])"),
       "invalid value: map, expected map with a single key"},
      {with_entry(R"([null,{}])"), "invalid value: map, expected map with a single key"},
      {with_entry(R"([null,5])"), "invalid type: integer `5`, expected string or map"},
      {with_entry(R"([null,{"Limit":[]}])"), "invalid type: sequence, expected struct variant"},
      {with_entry(R"([null,{"Limit":{"limit":4294967296}}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_entry(R"([null,{"Limit":{"limit":-1}}])"), "invalid value: integer `-1`, expected u32"},
      {with_entry(R"([null,{"Limit":{"offset":1.5}}])"),
       "invalid type: floating point `1.5`, expected i64"},
      {with_entry(R"([null,{"Limit":{"offset":9223372036854775808}}])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_entry(R"([null,{"Sort":{}}])"), "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto b = read_text(c.text);
    // An accepted text ends the test here, because there would be no error message to compare. A
    // wrong message only marks a failure and lets the remaining cases run.
    ASSERT_FALSE(b.ok()) << c.text;
    EXPECT_EQ(b.message(), c.message) << c.text;
  }
  // The first failing value decides: keys are read in ascending order.
  auto first =
      read_text(R"({"attributes":5,"filter":"True","node_id_separator":5,"value_nodes":[]})");
  // Both fields hold 5, but the separator would have asked for a string. The demand for a sequence
  // shows that "attributes" was read first.
  EXPECT_EQ(first.message(), "invalid type: integer `5`, expected a sequence");
}

// Records the references in the order of the walk as "node:column". A reference to the current
// table has an empty node part and shows up as ":column".
struct Collect final : ValueNodeRefVisitorImmutable {
  std::vector<std::string> seen;
  void visit_value_node_refs(const ValueNodeRef& ref) override {
    seen.push_back(ref.node.to_string() + ":" + ref.column.to_string());
  }
};

TEST(BreakdownNodeSpec, WalksCopiesAndName) {
  // Each reference has a letter of its own, so the collected list shows exactly which place was
  // visited when.
  Breakdown b;
  b.attributes = {ValueNodeRef(NodeName("n"), ColumnName("k"))};
  b.value_nodes = {{Aggregation::WeightedAvg{ValueNodeRef("v"), ValueNodeRef("w")}},
                   {Aggregation::Sum{ValueNodeRef("s")}}};
  b.filter = Condition::Greater{dsl::col("f"), PredicateValue::integer(1)};
  b.level_operations.push_back(
      {std::nullopt, {LevelOperation::Sort{{SortBy{dsl::col("o"), false, false}}}}});
  // A Limit holds no references. It stands between the sort and the filter to show that the walk
  // passes over it and goes on.
  b.level_operations.push_back({LevelRange{0, 1}, {Limit{1, 1}}});
  b.level_operations.push_back(
      {std::nullopt, {LevelOperation::Filter{Condition::IsEmpty{dsl::col("e")}}}});
  BreakdownNodeSpec spec(b);
  EXPECT_EQ(spec.type_name(), "Breakdown");

  Collect collect;
  spec.visit_value_node_refs(collect);
  // The walk takes the attributes, the aggregations with value before weight, the filter, and then
  // the level operations in list order. Other code sees the references in this order, so it is
  // part of what the node promises.
  EXPECT_EQ(collect.seen, (std::vector<std::string>{"n:k", "v:v", "w:w", "s:s", ":f", ":o", ":e"}));

  // The clone is taken before the swap, so that a copy sharing data with the original would show
  // the moved names below.
  std::unique_ptr<GenericNodeSpec> copy = spec.clone_spec();
  NodeRefSwapper swap(NodeName("moved"));
  spec.visit_value_node_refs_mut(swap);
  Collect after;
  spec.visit_value_node_refs(after);
  // The count is checked first, since the loop would also pass on an empty list. Seven hits with
  // the new name mean that the mutable walk reaches the same places as the read-only one,
  // including references that had no node part.
  EXPECT_EQ(after.seen.size(), 7u);
  for (const std::string& s : after.seen) EXPECT_EQ(s.substr(0, 6), "moved:");
  // The copy is independent of the original.
  EXPECT_EQ(static_cast<BreakdownNodeSpec&>(*copy).breakdown(), b);
  EXPECT_NE(spec.debug_text().find("Breakdown { attributes: ["), std::string::npos);
}

// Finishing a builder re-points the references of a breakdown node it holds
// when source nodes are merged, and copies of the builder copy the node.
TEST(BreakdownNodeSpec, KeptAndRepointedByBuild) {
  Breakdown b;
  // The attribute reads "second" and the aggregation "first". The two source nodes are alike but
  // for their names, so build merges them and only the attribute needs a new target.
  b.attributes = {ValueNodeRef(NodeName("second"), ColumnName("price"))};
  b.value_nodes = {{Aggregation::Sum{ValueNodeRef(NodeName("first"), ColumnName("price"))}}};
  dsl::TableBuilder builder;
  builder.nodes.push_back(dsl::testing::sql_node("first", "price", "sales"));
  builder.nodes.push_back(dsl::testing::sql_node("second", "price", "sales"));
  builder.nodes.push_back(
      Node{NodeName("B"), NodeSpec(GenericSpec(std::make_unique<BreakdownNodeSpec>(b))), {}});
  // The copy has to be made before build, which consumes the builder.
  const dsl::TableBuilder copy = builder;
  const std::vector<Node> nodes = std::move(builder).build();
  // Of the three nodes pushed, two are left after the merge, and build adds one more. The
  // breakdown node moves from index 2 to index 1.
  ASSERT_EQ(nodes.size(), 3u);  // "second" merged into "first"
  const auto& kept =
      static_cast<const BreakdownNodeSpec&>(std::get<GenericSpec>(nodes[1].spec).get());
  EXPECT_EQ(kept.breakdown().attributes[0].node.text(), "first");
  // The copy taken before is untouched.
  const auto& copied =
      static_cast<const BreakdownNodeSpec&>(std::get<GenericSpec>(copy.nodes[2].spec).get());
  // Nothing was merged in the copy, so its breakdown node is still at index 2 and still refers to
  // "second".
  EXPECT_EQ(copied.breakdown(), b);

  // Through the node-list text and back, the node stays one node.
  auto text = node_list_pretty(nodes);
  ASSERT_TRUE(text.ok()) << text.message();
  auto read = read_node_list(*text);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->size(), 3u);
  // The node must come back at the same place and with its own type name, not already expanded
  // into plain nodes.
  EXPECT_EQ((*read)[1].name.text(), "B");
  EXPECT_EQ(std::get<GenericSpec>((*read)[1].spec)->type_name(), "Breakdown");
}

}  // namespace
}  // namespace vorla_client::breakdown
