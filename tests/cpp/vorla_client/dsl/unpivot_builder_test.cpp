/*
 * Fills an UnPivotBuilder by hand, turns it into a table and checks both halves of the result: the
 * spec of the unpivot node, whose references now name the closed source table, and the columns the
 * new open table exposes. The conversion consumes the builder, so what is expected is spelled out
 * again instead of being read from it.
 */
#include "vorla_client/dsl/unpivot_builder.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/graph_check.hpp"
#include "support/pipelines.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

TEST(Unpivot, ClosesTheTableBehindAnUnpivotNode) {
  UnPivotBuilder u;
  u.builder = source_table("t", {"id", "q1", "q2", "label"});
  u.retained_columns = {ValueNodeRef("id"), ValueNodeRef("q1")};
  // Four mappings share three targets: value is named twice, from q1 and q2, and q1 is both a
  // target and a retained column.
  u.column_mappings.push_back(ColumnMapping{ValueNodeRef("q1"), ColumnName("value")});
  u.column_mappings.push_back(
      ColumnMapping{ByDataType{DataType::String, {ValueNodeRef("label"), ValueNodeRef("id")}},
                    ColumnName("text")});
  u.column_mappings.push_back(ColumnMapping{ValueNodeRef("q2"), ColumnName("value")});
  u.column_mappings.push_back(ColumnMapping{ValueNodeRef("q2"), ColumnName("q1")});
  u.index_name = ColumnName("idx");
  u.write_unpivoted_column_name = ColumnName("from");

  TableBuilder t = std::move(u).into_table();
  ASSERT_GE(t.nodes.size(), 2u);
  EXPECT_EQ(t.nodes.back().name.text(), "t");
  // The closed table t comes last, so the unpivot node that reads it sits just before it.
  const Node& node = t.nodes[t.nodes.size() - 2];
  const std::string un = node.name.to_string();
  EXPECT_TRUE(std::regex_match(un, std::regex("unpivot_@[A-Za-z0-9]{7}")));
  const Unpivot& spec = std::get<Unpivot>(node.spec);
  EXPECT_EQ(ref_texts(spec.retained_columns), (Strings{"t:id", "t:q1"}));
  EXPECT_EQ(std::get<ValueNodeRef>(spec.column_mappings[0].source),
            ValueNodeRef(NodeName("t"), ColumnName("q1")));
  EXPECT_EQ(ref_texts(std::get<ByDataType>(spec.column_mappings[1].source).potential_sources),
            (Strings{"t:label", "t:id"}));
  EXPECT_EQ(spec.index_name, ColumnName("idx"));
  // An optional name left unset stays unset in the spec and yields no output column, unlike the
  // two names set above.
  EXPECT_FALSE(spec.attribute_index_name);
  // Retained, distinct targets in byte order (q1 listed twice), set names.
  EXPECT_EQ(ref_texts(t.table.value_nodes),
            (Strings{un + ":id", un + ":q1", un + ":q1", un + ":text", un + ":value", un + ":from",
                     un + ":idx"}));
  EXPECT_TRUE(std::regex_match(t.name.to_string(), std::regex("table_@[A-Za-z0-9]{7}")));
  build_checked(std::move(t));
}

}  // namespace
}  // namespace vorla_client::dsl
