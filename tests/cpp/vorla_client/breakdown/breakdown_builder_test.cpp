// The breakdown roads and the assembly of the levels, checked against golden
// node lists and the graph checker.
#include "vorla_client/breakdown/breakdown_builder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <unordered_set>

#include "support/golden.hpp"
#include "support/graph_check.hpp"
#include "support/pipelines.hpp"
#include "vorla_client/dsl/node_refs.hpp"

namespace vorla_client::breakdown {
namespace {

using dsl::col;
using dsl::TableBuilder;
using namespace dsl::testing;

void expect_golden(const std::vector<Node>& nodes, const std::string& name) {
  vorla_client::testing::expect_golden_in("breakdown", nodes, name);
}
using Strings = std::vector<std::string>;

// The whole name has to match: the prefix, an "@" and seven letters or digits. The prefix goes
// into the pattern unescaped, so it must hold no characters that are special in a regular
// expression.
bool is_generated(std::string_view name, std::string_view prefix) {
  return std::regex_match(std::string(name), std::regex(std::string(prefix) + "@[A-Za-z0-9]{7}"));
}

Aggregation sum_of(const char* column) {
  return {Aggregation::Sum{ValueNodeRef(column)}};
}

std::vector<ColumnName> keys(std::initializer_list<const char*> names) {
  std::vector<ColumnName> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

TableBuilder orders() {
  return source_table("orders", {"region", "city", "amount", "qty"});
}

// A grouping key becomes the reference {node: key, column: key}, the form a
// bare column name takes when read from JSON; on the road with level
// operations those stand in the window partitions of the input table. Such a
// reference means the current table's column, so the checker sees it so.
std::vector<Node> bare_refs_as_current_table(std::vector<Node> nodes) {
  // Names are gathered in a pass of their own, because a reference may be met before the node it
  // names.
  std::unordered_set<NodeName> names;
  for (const Node& n : nodes) names.insert(n.name);
  for (Node& n : nodes)
    dsl::for_each_ref_mut(n.spec, [&](ValueNodeRef& ref) {
      // The reference region:region loses its node part only when no node is called "region". If
      // such a node exists, the reference really points at it and has to stay.
      if (ref.node.text() == ref.column.text() && !names.contains(ref.node)) ref.node = NodeName();
    });
  return nodes;
}

std::vector<Node> check(std::vector<Node> nodes) {
  // The rewrite works on a copy. The caller gets its nodes back with their references as built, so
  // the golden files record the real output and not the form prepared for the checker.
  const Strings problems = graph_problems(bare_refs_as_current_table(nodes));
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
  return nodes;
}

// The aggregated column leads and the identity columns follow in this order. Other tests here
// index into it, so the order matters as much as the names.
const Strings kPlainLevelColumns{"amount",  "LEVEL_VALUE",    "LEVEL_NAME",
                                 "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"};

TEST(BreakdownPlain, ZeroOneAndTwoKeys) {
  struct Case {
    std::vector<ColumnName> keys;
    const char* golden;
  };
  for (const Case& c : {Case{{}, "plain_0_keys"}, Case{keys({"region"}), "plain_1_key"},
                        Case{keys({"region", "city"}), "plain_2_keys"}}) {
    SCOPED_TRACE(c.golden);
    BreakdownBuilder b = breakdown(orders(), "SALES", c.keys, {sum_of("amount")}, Condition::True{},
                                   {}, std::nullopt);
    // Level 0 groups by nothing and each key adds one level: region and city give levels 0, 1 and
    // 2.
    ASSERT_EQ(b.levels.size(), c.keys.size() + 1);
    EXPECT_TRUE(is_generated(b.fork_name.text(), "brk_fork_SALES_")) << b.fork_name;
    EXPECT_EQ(b.breakdown_name.text(), "SALES");
    EXPECT_EQ(b.aggregation_names, keys({"amount"}));
    EXPECT_EQ(b.base.name.text(), "orders");
    for (std::size_t k = 0; k < b.levels.size(); ++k) {
      const TableBuilder& level = b.levels[k].table;
      EXPECT_TRUE(
          is_generated(level.name.text(), "brk_with_derived_SALES_lvl" + std::to_string(k) + "_"))
          << level.name;
      EXPECT_EQ(output_names(level), kPlainLevelColumns);
    }
    // Finishing consumes the builder, so the checks on its levels, base and names have to come
    // before this line.
    TableBuilder finished = std::move(b).to_table_ops();
    EXPECT_EQ(finished.name.text(), "SALES");
    Strings expected = kPlainLevelColumns;
    // The two ordering columns are added by the finishing step, which is why the single levels
    // checked above lack them.
    expected.insert(expected.end(), {"NODE_ORDER", "NODE_ORDER_PATH"});
    EXPECT_EQ(output_names(finished), expected);
    expect_golden(check(std::move(finished).build()), c.golden);
  }
}

TEST(BreakdownPlain, SeparatorAndEmptyLevelOperations) {
  // An empty list of level operations is the plain road.
  BreakdownBuilder b = breakdown(orders(), "S", keys({"region"}), {}, Condition::True{}, {}, "");
  // The name of the fork node tells the roads apart: "brk_fork_" and the breakdown's name on the
  // plain road, a bare "fork_" on the one with level operations.
  EXPECT_TRUE(is_generated(b.fork_name.text(), "brk_fork_S_"));
  const auto& ops = b.levels[1].table.table.table_operations;
  // Sort by the level's key, then the identity columns.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(std::get<TableOperation::Sort>(ops[0].op).keys,
            (std::vector<SortBy>{SortBy{col("region"), false, true}}));
  const auto& identity = std::get<TableOperation::WithColumns>(ops[1].op).columns;
  // Index 2 is NODE_ID, after LEVEL_VALUE and LEVEL_NAME. The empty separator must arrive here as
  // it was given, not be replaced by a default.
  EXPECT_EQ(identity[2].second, Breakdown::create_node_id({ValueNodeRef("region")}, ""));
}

TEST(BreakdownPlain, ScalarColumnsEachInTheirOwnOperation) {
  BreakdownBuilder b = breakdown(orders(), "SALES", keys({"region"}), {sum_of("amount")},
                                 Condition::True{}, {}, std::nullopt);
  // Scalar columns are put on the builder between its creation and its finishing, and come out in
  // the order in which they were added.
  b.scalar_columns.emplace_back(ColumnName("currency"), PredicateValue::string("EUR"));
  b.scalar_columns.emplace_back(ColumnName("version"), PredicateValue::integer(3));
  TableBuilder finished = std::move(b).to_table_ops();
  const auto& ops = finished.table.table_operations;
  ASSERT_GE(ops.size(), 2u);
  // With two scalar columns, "currency" is the operation before the last and "version" the last.
  // Merging them into one WithColumns would fail this comparison.
  EXPECT_EQ(ops[ops.size() - 2],
            (TableOperation{TableOperation::WithColumns{
                {{ColumnName("currency"), Expression(PredicateValue::string("EUR"))}}}}));
  EXPECT_EQ(output_names(finished).back(), "version");
  expect_golden(check(std::move(finished).build()), "scalar_column");
}

// The sort keys of a level operation at level k read that level's windowed
// columns; other names stay row columns.
TEST(BreakdownLevelOperations, SortFilterLimitOverRanges) {
  // Ranges are half open: {1, 3} covers levels 1 and 2, {2, 3} covers level 2 alone, and an entry
  // without a range applies to all levels. Level 2 thus gets sort, filter and limit, level 1 sort
  // and limit, and level 0 just the limit.
  std::vector<LevelOperationEntry> ops;
  ops.push_back({LevelRange{1, 3}, {LevelOperation::Sort{{SortBy{col("amount"), true, false}}}}});
  ops.push_back(
      {LevelRange{2, 3}, {LevelOperation::Filter{Condition::Greater{col("qty"), col("amount")}}}});
  ops.push_back({std::nullopt, {Limit{1, 2}}});
  ops.push_back({LevelRange{2, 2}, {Limit{std::nullopt, 5}}});  // covers no level
  BreakdownBuilder b =
      breakdown(orders(), "SALES", keys({"region", "city"}), {sum_of("amount")},
                Condition::Greater{col("amount"), PredicateValue::integer(0)}, ops, std::nullopt);
  ASSERT_EQ(b.levels.size(), 3u);
  EXPECT_TRUE(is_generated(b.fork_name.text(), "fork_")) << b.fork_name;
  // On this road the columns come in byte order of their names, so lower-case "amount" lands after
  // the upper-case identity columns instead of before them.
  for (const BreakdownLevelBuilder& level : b.levels)
    EXPECT_EQ(output_names(level.table), (Strings{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID",
                                                  "NODE_NAME", "PARENT_NODE_ID", "amount"}));

  // On the processed input: the pre-filter, then per level 2, 1, 0 the
  // level's columns and its operations; each applied Limit adds five.
  const auto& input_ops = b.base.table.table_operations;
  std::vector<std::size_t> kinds;
  for (const TableOperation& op : input_ops) kinds.push_back(op.op.index());
  // These values must follow the order of the alternatives in the TableOperation variant, because
  // the kinds above are its raw indexes.
  enum { kSort, kFilter, kLimit, kSelect, kWith, kRowNumber };
  const std::vector<std::size_t> limit{kRowNumber, kWith, kWith, kFilter, kSelect};
  // The list adds up to 23 operations: a select and the pre-filter, then 3 + 5 for level 2, 2 + 5
  // for level 1 and 1 + 5 for level 0.
  std::vector<std::size_t> expected{kSelect, kFilter, kWith, kSort, kFilter};
  expected.insert(expected.end(), limit.begin(), limit.end());
  expected.insert(expected.end(), {kWith, kSort});
  expected.insert(expected.end(), limit.begin(), limit.end());
  expected.push_back(kWith);
  expected.insert(expected.end(), limit.begin(), limit.end());
  EXPECT_EQ(kinds, expected);

  // Index 3 is the sort of level 2, after the select, the pre-filter and that level's columns. Its
  // "amount" has been turned into the generated column of level 2, so that it sorts by the
  // aggregate and not by the raw rows.
  const auto& sort2 = std::get<TableOperation::Sort>(input_ops[3].op).keys;
  ASSERT_EQ(sort2.size(), 1u);
  const auto* sorted = std::get<PredicateValue>(sort2[0].by.v).node_ref();
  EXPECT_TRUE(is_generated(sorted->column.text(), "LEVEL_2_amount_")) << sorted->column;
  EXPECT_TRUE(sort2[0].descending);
  const auto& filter2 = std::get<TableOperation::Filter>(input_ops[4].op).condition;
  const auto& greater = std::get<Condition::Greater>(filter2.v);
  // "qty" is not aggregated and so has no windowed column to read; "amount" on the other side has
  // one and is replaced.
  EXPECT_EQ(greater.left, col("qty"));
  EXPECT_NE(greater.right, col("amount"));

  TableBuilder finished = std::move(b).to_table_ops();
  expect_golden(check(std::move(finished).build()), "level_operations");
}

TEST(BreakdownLevelOperations, LimitWindow) {
  auto input_ops_for = [](Limit limit) {
    // Without keys there is only level 0, and the range {0, 1} covers exactly that one.
    std::vector<LevelOperationEntry> ops{{LevelRange{0, 1}, {limit}}};
    BreakdownBuilder b = breakdown(orders(), "S", {}, {}, Condition::True{}, ops, std::nullopt);
    return b.base.table.table_operations;
  };
  // Neither offset nor limit: only the level columns are added.
  EXPECT_EQ(input_ops_for(Limit{}).size(), 2u);

  auto window_of = [&](Limit limit) {
    const auto ops = input_ops_for(limit);
    // The select and the level's columns take indexes 0 and 1, since the condition True adds no
    // filter. The limit's row number and two column steps take 2 to 4, which puts its filter at 5.
    const auto& filter = std::get<TableOperation::Filter>(ops[5].op).condition;
    const auto& both = std::get<Condition::And>(filter.v).conditions;
    auto literal = [](const Expression& e) {
      return std::get<std::int64_t>(std::get<PredicateValue>(e.v).v);
    };
    return std::pair{literal(std::get<Condition::Greater>(both[0].v).right),
                     literal(std::get<Condition::Less>(both[1].v).right)};
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Both bounds are exclusive, and the upper one is offset + limit + 1. Offset 3 with limit 2
  // gives 3 and 6, which keeps the numbers 4 and 5; a limit of 0 gives 0 and 1, which keeps none.
  EXPECT_EQ(window_of(Limit{3, 2}), (std::pair<std::int64_t, std::int64_t>{3, 6}));
  EXPECT_EQ(window_of(Limit{std::nullopt, 0}), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  // A missing limit counts as the largest 32-bit unsigned value: -5 + 4294967295 + 1 = 4294967291.
  EXPECT_EQ(window_of(Limit{-5, std::nullopt}),
            (std::pair<std::int64_t, std::int64_t>{-5, 4294967291}));
  // An offset near the top saturates instead of wrapping to a negative bound.
  EXPECT_EQ(window_of(Limit{kMax - 10, std::nullopt}),
            (std::pair<std::int64_t, std::int64_t>{kMax - 10, kMax}));
  EXPECT_EQ(window_of(Limit{kMax, 7}), (std::pair<std::int64_t, std::int64_t>{kMax, kMax}));
  // kMax - 3 + 2 + 1 reaches kMax exactly, without saturating, and a limit of 1 stops one below
  // it. The lowest offset checks that the sum also holds at the other end of the range.
  EXPECT_EQ(limit_window_end(kMax - 3, 2), kMax);
  EXPECT_EQ(limit_window_end(kMax - 3, 1), kMax - 1);
  EXPECT_EQ(limit_window_end(std::numeric_limits<std::int64_t>::min(), 0),
            std::numeric_limits<std::int64_t>::min() + 1);
}

}  // namespace
}  // namespace vorla_client::breakdown
