/*
 * Works out the columns a table node gives without evaluating an expression: the distinct inputs
 * come first, then OutputsBuilder lets each operation change the list left by the one before.
 */
#include "vorla_client/graph/table.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace vorla_client {
namespace {

struct OutputsBuilder {
  const NodeName& name;
  std::vector<ValueNodeRef>& out;

  void append(const ColumnName& column) { out.emplace_back(name, column); }

  void operator()(const TableOperation::Sort&) {}
  void operator()(const TableOperation::Filter&) {}
  void operator()(const Limit&) {}
  void operator()(const TableOperation::Select& select) {
    // Select replaces the whole list; only its names count.
    out.clear();
    for (const auto& [column, expr] : select.columns) append(column);
  }
  void operator()(const TableOperation::WithColumns& with) {
    for (const NamedExpression& pair : with.columns) {
      const ColumnName& column = pair.first;
      // A replaced column moves to the end: a, b with a new a becomes b, a.
      std::erase_if(out, [&](const ValueNodeRef& r) { return r.column == column; });
      append(column);
    }
  }
  // An existing column of the same name stays: the name then occurs twice.
  void operator()(const WithRowNumber& row_number) { append(row_number.name); }
};

}  // namespace

std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& name) {
  std::vector<ValueNodeRef> out;
  out.reserve(table.value_nodes.size());
  // Columns already taken; views into texts that `table` keeps alive.
  std::unordered_set<std::string_view> seen;
  for (const ValueNodeRef& input : table.value_nodes) {
    // Only the column name is compared, so x.a and y.a give one output, now under this table's
    // name.
    if (seen.insert(input.column.text()).second) out.emplace_back(name, input.column);
  }
  OutputsBuilder apply{name, out};
  for (const TableOperation& op : table.table_operations) std::visit(apply, op.op);
  return out;
}

}  // namespace vorla_client
