#include "vorla_client/graph/source_nodes.hpp"

#include <utility>

namespace vorla_client {
namespace {

ColumnName column_or_node_name(const std::optional<ColumnName>& column, const NodeName& node) {
  return column ? *column : ColumnName(node);
}

}  // namespace

ColumnName SourceColumnNodeSpec::column_name(const NodeName& node_name) const {
  struct {
    const NodeName& node;
    ColumnName operator()(const SqlValueNode* s) const {
      return column_or_node_name(s->column_name, node);
    }
    ColumnName operator()(const GraphQlArrayParam* s) const {
      return column_or_node_name(s->column_name, node);
    }
    ColumnName operator()(const HttpValueNode* s) const { return s->column_name; }
  } get{node_name};
  return std::visit(get, target_);
}

DataViewName SourceColumnNodeSpec::data_view_name() const {
  return std::visit([](const auto* s) { return s->data_view_name; }, target_);
}

void SourceColumnNodeSpec::set_column_name(ColumnName name) {
  std::visit([&](auto* s) { s->column_name = std::move(name); }, target_);
}

}  // namespace vorla_client
