// Small pipelines for builder tests.
#pragma once

#include <string>
#include <vector>

#include "vorla_client/dsl/builder.hpp"
#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::dsl::testing {

inline Node sql_node(std::string_view name, std::string_view column, std::string_view view) {
  return into_node(SqlValueNode{"SELECT " + std::string(column), DataViewName(view), DataType::Int,
                                ColumnName(column)},
                   NodeName(name));
}

// A first table named `name` over one SQL source node per column, each
// node "<name>_<column>" reading that column of data view `name`.
inline TableBuilder source_table(std::string_view name, const std::vector<std::string>& columns) {
  Builder builder;
  for (const std::string& c : columns) {
    const std::string node = std::string(name) + "_" + c;
    builder.source_nodes.emplace_back(ValueNodeRef(NodeName(node), ColumnName(c)),
                                      sql_node(node, c, name));
    builder.col_mappings.push_back(ColMapping{ColumnName(c), ColumnName(c)});
  }
  TableBuilder table = std::move(builder).to_table();
  table.name = NodeName(name);
  return table;
}

inline Expression ref_expr(std::string_view node, std::string_view column) {
  return Expression(PredicateValue::node(ValueNodeRef(NodeName(node), ColumnName(column))));
}

inline Expression binary(BinaryOperator op, Expression left, Expression right) {
  return Expression(Expression::BinaryExpression{op, std::move(left), std::move(right)});
}

inline Condition greater(Expression left, Expression right) {
  return Condition(Condition::Greater{std::move(left), std::move(right)});
}

inline Expression int_lit(std::int64_t v) {
  return Expression(PredicateValue::integer(v));
}

// Column names of the open table's outputs.
inline std::vector<std::string> output_names(const TableBuilder& builder) {
  std::vector<std::string> names;
  for (const ValueNodeRef& ref : builder.current_outputs()) names.push_back(ref.column.to_string());
  return names;
}

// "node:column" texts.
inline std::vector<std::string> ref_texts(const std::vector<ValueNodeRef>& refs) {
  std::vector<std::string> out;
  for (const ValueNodeRef& r : refs) out.push_back(r.node.to_string() + ":" + r.column.to_string());
  return out;
}

// The names of the nodes, in order.
inline std::vector<std::string> names_of(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.name.to_string());
  return out;
}

}  // namespace vorla_client::dsl::testing
