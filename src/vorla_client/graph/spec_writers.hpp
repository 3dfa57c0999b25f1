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
template <json::Writer W>
void write_builtin_spec(W& out, const NodeSpec& spec);

// {"by": …, "descending": …, "nulls_last": …}
template <json::Writer W>
void write_json(W& out, const SortBy& key);
// {"offset": …, "limit": …}, both always present.
template <json::Writer W>
void write_json(W& out, const Limit& limit);
template <json::Writer W>
void write_json(W& out, const TableOperation& op);
template <json::Writer W>
void write_json(W& out, const ColumnMappingSource& source);
template <json::Writer W>
void write_json(W& out, const ColumnMapping& mapping);

}  // namespace vorla_client
