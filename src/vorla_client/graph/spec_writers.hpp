// Writers of the built-in kinds' spec objects: "type", then every field in
// declaration order, empty optional fields as null. Sort keys and limits
// also write through json::write (the breakdown node's level operations).
#pragma once

#include "vorla_client/graph/node_spec.hpp"
#include "vorla_client/graph/table.hpp"
#include "vorla_client/graph/unpivot.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client {

// The whole spec object of a built-in kind (`spec` must not be generic).
void write_builtin_spec(json::JsonWriter& out, const NodeSpec& spec);

// {"by": …, "descending": …, "nulls_last": …}
void write_json(json::JsonWriter& out, const SortBy& key);
// {"offset": …, "limit": …}, both always present.
void write_json(json::JsonWriter& out, const Limit& limit);
void write_json(json::JsonWriter& out, const TableOperation& op);
void write_json(json::JsonWriter& out, const ColumnMappingSource& source);
void write_json(json::JsonWriter& out, const ColumnMapping& mapping);

}  // namespace vorla_client
