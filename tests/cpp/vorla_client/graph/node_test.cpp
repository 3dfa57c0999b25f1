#include "vorla_client/graph/node.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/xorshift.hpp"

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

// Request parameters come out in ascending byte order of their keys, each
// value with its key, below and above the size from which the keys are
// sorted a byte at a time: keys that share their first eight bytes, shorter
// keys that a zero byte would pad to a longer one, bytes above 0x7F.
TEST(HttpParams, KeyOrderedLikeAnOrderedMap) {
  const char alphabet[] = {'\0', 'a', 'b', '\x7F', '\xC3', '\xFF'};
  json::XorShift next{0x9E3779B97F4A7C15ULL};
  const std::size_t sizes[] = {0, 1, 2, 7, 255, 256, 3000};
  for (const std::size_t size : sizes) {
    std::map<std::string, std::int64_t> expected;
    while (expected.size() < size) {
      std::string key(next() % 12, 'a');
      for (char& c : key) c = alphabet[next() % sizeof alphabet];
      expected.emplace(key, static_cast<std::int64_t>(expected.size()));
    }
    std::vector<json::Member> members;
    for (const auto& [key, value] : expected) members.emplace_back(key, json::Value(value));
    // In an order of their own, as a dict would give them.
    for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[next() % i]);
    const HttpParams ordered = key_ordered(std::move(members));
    ASSERT_EQ(ordered.size(), size);
    auto it = expected.begin();
    for (const auto& [key, value] : ordered) {
      EXPECT_EQ(key, it->first);
      EXPECT_EQ(value, json::Value(it->second));
      ++it;
    }
  }
}

}  // namespace
}  // namespace vorla_client
