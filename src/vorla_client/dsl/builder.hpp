// The collector of source columns from which the first table of a pipeline
// (or of a fork or partition branch) is made.
#pragma once

#include <utility>
#include <vector>

#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/graph/derived_node.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client::dsl {

// One column of the first table and the input column it is read from.
struct ColMapping {
  ColumnName name;
  ColumnName source;

  friend bool operator==(const ColMapping&, const ColMapping&) = default;
};

struct Builder {
  std::vector<ValueNodeRef> source_columns;                 // columns of nodes elsewhere
  std::vector<std::pair<ValueNodeRef, Node>> source_nodes;  // own source nodes and their column
  std::vector<std::pair<ColumnName, DerivedNode>> derived_columns;  // computed source columns
  std::vector<ColMapping> col_mappings;                             // the first table's columns

  // Adds each reference as a source column mapped to its own column name.
  Builder with_source_columns(std::vector<ValueNodeRef> refs) &&;
  // The first table: source nodes and derived-column nodes finished, an open
  // table reading their columns with one Select of the mappings.
  TableBuilder to_table() &&;
};

}  // namespace vorla_client::dsl
