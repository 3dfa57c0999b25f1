// Reads a node list from JSON text. The envelope (the array, each node,
// its metadata) is read as it streams past, so errors come in text order: a
// node's bad name is reported before a syntax error further on. Each spec
// object is read whole into a document, then dispatched on its "type".
// Every message ends with " at line {} column {}".
#pragma once

#include <string_view>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/json/document.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

Result<std::vector<Node>> read_node_list(std::string_view text);

// The spec reader: a spec object (any JSON value) to a spec, dispatched on
// "type" to a built-in kind or to the registry of generic kinds. The
// message carries no position.
Result<NodeSpec> read_node_spec(json::ValueRef value);

}  // namespace vorla_client
