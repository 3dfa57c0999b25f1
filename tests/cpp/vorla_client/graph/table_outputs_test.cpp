/*
 * Checks the columns a table exposes: the distinct names of its inputs, changed by each operation
 * in turn, all listed under the node name passed in. Small helpers build inputs and named
 * expressions from plain strings, and another reduces the result to names, so that a case compares
 * two string lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorla_client/graph/table.hpp"

namespace vorla_client {
namespace {

const NodeName kT("T");

// The expressions stay default-constructed, as the expected columns depend on names alone.
std::vector<NamedExpression> named(std::initializer_list<const char*> names) {
  std::vector<NamedExpression> out;
  for (const char* n : names) out.emplace_back(ColumnName(n), Expression());
  return out;
}

// Checks the node of each reference on the way; a mismatch is reported with its column but doesn't
// stop the conversion.
std::vector<std::string> columns(const std::vector<ValueNodeRef>& refs, const NodeName& node) {
  std::vector<std::string> out;
  for (const ValueNodeRef& r : refs) {
    EXPECT_EQ(r.node, node) << r.column;
    out.push_back(r.column.to_string());
  }
  return out;
}

std::vector<ValueNodeRef> inputs(std::initializer_list<std::pair<const char*, const char*>> refs) {
  std::vector<ValueNodeRef> out;
  for (auto [node, column] : refs) out.emplace_back(NodeName(node), ColumnName(column));
  return out;
}

using Cols = std::vector<std::string>;

TEST(TableOutputs, EmptyTableHasNone) {
  EXPECT_TRUE(outputs(Table{}, kT).empty());
}

// Only the column name counts for repeats: x from b is dropped after x from a, and the result
// refers to T, not to a or b.
TEST(TableOutputs, DistinctInputColumnsFirstWinsWhateverTheNode) {
  Table t{inputs({{"a", "x"}, {"b", "x"}, {"a", "y"}}), {}};
  EXPECT_EQ(columns(outputs(t, kT), kT), (Cols{"x", "y"}));
}

TEST(TableOutputs, OtherNameGivesSameColumnsUnderIt) {
  Table t{inputs({{"a", "x"}, {"a", "y"}}), {}};
  const NodeName other("other");
  EXPECT_EQ(columns(outputs(t, other), other), (Cols{"x", "y"}));
}

TEST(TableOutputs, OperationsInOrder) {
  struct Case {
    const char* what;
    std::vector<TableOperation> ops;
    Cols expected;
  };
  // Each case starts from x, y, z. The last one goes to a, b by the select, to b, a as
  // with_columns moves a, then gains r.
  const std::vector<ValueNodeRef> xyz = inputs({{"s", "x"}, {"s", "y"}, {"s", "z"}});
  const std::vector<Case> cases = {
      {"sort, filter and limit change nothing",
       {{TableOperation::Sort{}}, {TableOperation::Filter{}}, {Limit{1, 2}}},
       {"x", "y", "z"}},
      {"select replaces, keeping repeats",
       {{TableOperation::Select{named({"p", "p"})}}},
       {"p", "p"}},
      {"empty select leaves none", {{TableOperation::Select{}}}, {}},
      {"with_columns moves a replaced column to the end",
       {{TableOperation::WithColumns{named({"x"})}}},
       {"y", "z", "x"}},
      {"with_columns twice the same name ends up once",
       {{TableOperation::WithColumns{named({"n", "n"})}}},
       {"x", "y", "z", "n"}},
      {"row number appends even a repeated name",
       {{WithRowNumber{ColumnName("x"), {}}}},
       {"x", "y", "z", "x"}},
      {"later operations see earlier ones",
       {{TableOperation::Select{named({"a", "b"})}},
        {TableOperation::WithColumns{named({"a"})}},
        {WithRowNumber{ColumnName("r"), 1}}},
       {"b", "a", "r"}},
  };
  for (const Case& c : cases) {
    Table t{xyz, c.ops};
    EXPECT_EQ(columns(outputs(t, kT), kT), c.expected) << c.what;
  }
}

// Replacing "A" removes that one name and appends it again; "a" and "a " differ from it by case or
// a trailing space and keep their places.
TEST(TableOutputs, ComparesNamesByteForByte) {
  Table t{inputs({{"s", "a"}, {"s", "A"}, {"s", "a "}}),
          {{TableOperation::WithColumns{named({"A"})}}}};
  EXPECT_EQ(columns(outputs(t, kT), kT), (Cols{"a", "a ", "A"}));
}

}  // namespace
}  // namespace vorla_client
