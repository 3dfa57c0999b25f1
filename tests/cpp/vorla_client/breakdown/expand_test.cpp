// Expansion of a stored breakdown node into plain nodes.
#include <gtest/gtest.h>

#include <regex>

#include "support/golden.hpp"
#include "support/graph_check.hpp"
#include "support/pipelines.hpp"
#include "vorla_client/breakdown/breakdown_node.hpp"

namespace vorla_client::breakdown {
namespace {

using namespace dsl::testing;

void expect_golden(const std::vector<Node>& nodes, const std::string& name) {
  vorla_client::testing::expect_golden_in("breakdown", nodes, name);
}
using Strings = std::vector<std::string>;

// The node name has to be that of the table which expand_checked puts in front, or the graph
// checker would find references to nowhere.
ValueNodeRef src(const char* column) {
  return ValueNodeRef(NodeName("src"), ColumnName(column));
}

// The expansion after the source table its references name, checked.
std::vector<Node> expand_checked(const Breakdown& b, const char* name) {
  std::vector<Node> nodes = source_table("src", {"region", "city", "amount", "qty"}).build();
  // The expansion refers to the source nodes without containing them. They are added for the
  // checker, and this count allows them to be cut off again, so that callers and golden files see
  // the expansion alone.
  const std::size_t source_count = nodes.size();
  for (Node& n : BreakdownNodeSpec(b).expand_group(NodeName(name))) nodes.push_back(std::move(n));
  const Strings problems = graph_problems(nodes);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
  return std::vector<Node>(nodes.begin() + static_cast<std::ptrdiff_t>(source_count), nodes.end());
}

const Table& table_of(const Node& node) {
  return std::get<Table>(node.spec);
}

// The input table: the one node named from "brk_input_{group}_".
const Node& input_of(const std::vector<Node>& nodes, const std::string& group) {
  // The seven characters after the "@" differ from run to run, so the node is found by the form of
  // its name. The group name enters the pattern unescaped.
  const std::regex form("brk_input_" + group + "_@[A-Za-z0-9]{7}");
  const Node* found = nullptr;
  for (const Node& n : nodes)
    if (std::regex_match(n.name.to_string(), form)) {
      EXPECT_EQ(found, nullptr) << "two input tables";
      found = &n;
    }
  EXPECT_NE(found, nullptr) << "no input table";
  // The result points into the caller's vector. After a failed search the first node stands in to
  // keep the reference valid, which needs a list that is not empty.
  return found ? *found : nodes.front();
}

Breakdown sales() {
  Breakdown b;
  b.attributes = {src("region"), src("city")};
  b.value_nodes = {{Aggregation::Sum{src("amount")}}};
  return b;
}

TEST(BreakdownExpand, PlainRoad) {
  const std::vector<Node> nodes = expand_checked(sales(), "SALES");
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.back().name.text(), "SALES");
  const Node& input_node = input_of(nodes, "SALES");
  const Table& input = table_of(input_node);
  // The input table reads the keys first and the aggregated columns after them.
  EXPECT_EQ(ref_texts(input.value_nodes), (Strings{"src:region", "src:city", "src:amount"}));
  ASSERT_EQ(input.table_operations.size(), 1u);
  EXPECT_EQ(output_names(dsl::TableBuilder({}, input, input_node.name)),
            (Strings{"region", "city", "amount"}));
  expect_golden(nodes, "expand_plain");
}

TEST(BreakdownExpand, LevelOperationsRoad) {
  Breakdown b = sales();
  b.node_id_separator = "";
  // The range covers level 1 alone, yet a single level operation is enough to move the whole
  // breakdown to the other road.
  b.level_operations.push_back({LevelRange{1, 2}, {Limit{std::nullopt, 3}}});
  const std::vector<Node> nodes = expand_checked(b, "SALES");
  bool fork_seen = false;
  for (const Node& n : nodes) {
    // On this road the aggregates are window columns of the input table, so no GroupBy node may
    // appear, nor a fork named as on the plain road.
    EXPECT_FALSE(std::holds_alternative<GroupBy>(n.spec)) << n.name;
    fork_seen |= std::regex_match(n.name.to_string(), std::regex("fork_@[A-Za-z0-9]{7}"));
    EXPECT_EQ(n.name.to_string().find("brk_fork_"), std::string::npos);
  }
  EXPECT_TRUE(fork_seen);
  EXPECT_EQ(nodes.back().name.text(), "SALES");
  expect_golden(nodes, "expand_level_operations");
}

TEST(BreakdownExpand, InputReadsEveryReferenceInOrderWithRepeats) {
  Breakdown b;
  b.value_nodes = {{Aggregation::Sum{src("amount")}},
                   {Aggregation::WeightedAvg{src("amount"), src("qty")}}};
  b.filter =
      Condition::Greater{Expression(PredicateValue::node(src("city"))), PredicateValue::integer(0)};
  const std::vector<Node> nodes = expand_checked(b, "T");
  // "amount" is listed twice because two aggregations read it; repeats are not removed. The
  // filter's "city" comes after the references of the aggregations.
  EXPECT_EQ(ref_texts(table_of(input_of(nodes, "T")).value_nodes),
            (Strings{"src:amount", "src:amount", "src:qty", "src:city"}));
  // No keys: one level, whose table is the finished one.
  EXPECT_EQ(nodes.back().name.text(), "T");
}

// The separator reaches the node ids: ":" when absent, verbatim otherwise.
TEST(BreakdownExpand, Separators) {
  for (const std::optional<std::string>& separator :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("--")}) {
    Breakdown b = sales();
    b.node_id_separator = separator;
    // The source table and the graph check are left out, since only the expressions within the
    // nodes matter here.
    const std::vector<Node> nodes = BreakdownNodeSpec(b).expand_group(NodeName("S"));
    std::size_t seen = 0;
    for (const Node& n : nodes) {
      const Table* t = std::get_if<Table>(&n.spec);
      if (!t) continue;
      for (const TableOperation& op : t->table_operations) {
        const auto* with = std::get_if<TableOperation::WithColumns>(&op.op);
        if (!with) continue;
        for (const auto& [name, e] : with->columns) {
          if (name.text() != "NODE_ID") continue;
          ++seen;
          EXPECT_EQ(std::get<Expression::StringConcat>(e.v).separator, separator.value_or(":"));
        }
      }
    }
    // Two keys make three levels with one NODE_ID each. Without this count the test would pass
    // even if the loops found no such column.
    EXPECT_EQ(seen, 3u);
  }
}

}  // namespace
}  // namespace vorla_client::breakdown
