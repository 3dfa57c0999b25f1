// The settings of one unpivot and the step that applies them to a pipeline:
// an unpivot node after the open table, and a new open table over its
// columns.
#pragma once

#include <optional>
#include <vector>

#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/graph/unpivot.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client::dsl {

struct UnPivotBuilder {
  std::vector<ValueNodeRef> retained_columns;             // repeated on every produced row
  std::vector<ColumnMapping> column_mappings;             // sources into target columns
  std::optional<ColumnName> write_unpivoted_column_name;  // receives the source column's name
  std::optional<ColumnName> write_unpivoted_column_type;  // receives the source column's type
  std::optional<ColumnName> attribute_index_name;         // enumerates the mapped attribute
  std::optional<ColumnName> index_name;                   // enumerates the row
  TableBuilder builder;                                   // the pipeline it applies to

  // Re-points every reference at the open table, closes it behind an
  // unpivot node "unpivot_@…" and opens "table_@…" over the node's columns:
  // retained columns, distinct targets in byte order, then the set names.
  TableBuilder into_table() &&;
};

}  // namespace vorla_client::dsl
