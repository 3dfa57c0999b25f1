#include "vorla_client/graph/node.hpp"

#include <gtest/gtest.h>

namespace vorla_client {
namespace {

TEST(SourceColumnNodeSpec, ColumnNameFallsBackToTheNodeName) {
  SqlValueNode sql{"p", DataViewName("v"), DataType::Int, std::nullopt};
  GraphQlArrayParam gql{"p", "x", DataViewName("v"), DataType::Int, std::nullopt};
  HttpValueNode http{{}, DataViewName("v"), DataType::Int, ColumnName("c")};
  const NodeName node("node");
  SourceColumnNodeSpec sql_view(&sql), gql_view(&gql), http_view(&http);
  EXPECT_EQ(sql_view.column_name(node), ColumnName("node"));
  EXPECT_EQ(gql_view.column_name(node), ColumnName("node"));
  EXPECT_EQ(http_view.column_name(node), ColumnName("c"));  // the node name plays no part
  EXPECT_EQ(sql_view.data_view_name(), DataViewName("v"));

  sql_view.set_column_name(ColumnName("set"));
  gql_view.set_column_name(ColumnName("set"));
  http_view.set_column_name(ColumnName("set"));
  for (SourceColumnNodeSpec* view : {&sql_view, &gql_view, &http_view}) {
    EXPECT_EQ(view->column_name(NodeName("other")), ColumnName("set"));
  }
}

TEST(SourceColumnNodeSpec, ViewOfNodeSpecs) {
  NodeSpec sql = SqlValueNode{"p", DataViewName("v"), DataType::Int, std::nullopt};
  NodeSpec fork = Fork{};
  ASSERT_TRUE(as_source_column(sql).has_value());
  as_source_column(sql)->set_column_name(ColumnName("c"));
  EXPECT_EQ(std::get<SqlValueNode>(sql).column_name, ColumnName("c"));
  EXPECT_FALSE(as_source_column(fork).has_value());
}

TEST(Node, IntoNodeHasNoMetadata) {
  Node n = into_node(HttpValueNode{{}, DataViewName("v"), DataType::Date, ColumnName("c")},
                     NodeName("n"));
  EXPECT_EQ(n.name, NodeName("n"));
  EXPECT_TRUE(std::holds_alternative<HttpValueNode>(n.spec));
  EXPECT_FALSE(n.metadata.has_value());
  EXPECT_EQ(type_name(n.spec), "HttpValueNode");
}

}  // namespace
}  // namespace vorla_client
