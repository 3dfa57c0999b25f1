// Unpivot: the values of chosen source columns become rows, collected into
// target columns, while retained columns repeat on every row.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "vorla_client/model/data_type.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// Those of `potential_sources` whose type is `data_type`.
struct ByDataType {
  DataType data_type{};
  std::vector<ValueNodeRef> potential_sources;

  friend bool operator==(const ByDataType&, const ByDataType&) = default;
};

// One source column by name, or every column of a data type.
using ColumnMappingSource = std::variant<ValueNodeRef, ByDataType>;

struct ColumnMapping {
  ColumnMappingSource source;
  ColumnName target_column;

  friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

struct Unpivot {
  std::vector<ValueNodeRef> retained_columns;
  std::vector<ColumnMapping> column_mappings;
  std::optional<ColumnName> write_unpivoted_column_name;
  std::optional<ColumnName> write_unpivoted_column_type;
  std::optional<ColumnName> attribute_index_name;
  std::optional<ColumnName> index_name;

  friend bool operator==(const Unpivot&, const Unpivot&) = default;
};

}  // namespace vorla_client
