// Readers of the built-in kinds' spec objects ("type" removed, keys unique
// and in ascending byte order). Each gives the kind or its first error,
// without the "Error deserializing {}: {}" wrapper that the spec reader
// adds. Sort keys, table operations and column mappings also read through
// json::read<T> (the breakdown node reads sort keys the same way).
#pragma once

#include <cstddef>
#include <span>

#include "vorla_base/result.hpp"
#include "vorla_client/graph/node_spec.hpp"
#include "vorla_client/graph/table.hpp"
#include "vorla_client/graph/unpivot.hpp"
#include "vorla_client/json/read.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

// `kind` indexes kBuiltinTypeNames.
Result<NodeSpec> read_builtin_spec(std::size_t kind, std::span<const json::MemberRef> fields);

// An object {"by", "descending", "nulls_last"} (all required) or an array
// of those three.
Result<SortBy> read_json(json::ValueRef v, json::Is<SortBy>);
Result<TableOperation> read_json(json::ValueRef v, json::Is<TableOperation>);
Result<ColumnMappingSource> read_json(json::ValueRef v, json::Is<ColumnMappingSource>);
Result<ColumnMapping> read_json(json::ValueRef v, json::Is<ColumnMapping>);

}  // namespace vorla_client
