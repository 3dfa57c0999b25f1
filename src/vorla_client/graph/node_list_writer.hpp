// Writes a node list as a JSON array of node objects {"name", "spec",
// "metadata"}: pretty for build_json, compact for the request body. A
// generic kind's write error ends the write and nothing is kept.
#pragma once

#include <string>
#include <vector>

#include "vorla_client/graph/node.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/result.hpp"

namespace vorla_client {

// Through any writer; on error the writer holds a partial text.
Result<void> write_node_list(json::JsonWriter& out, const std::vector<Node>& nodes);

// The pretty text.
Result<std::string> node_list_pretty(const std::vector<Node>& nodes);

// Appends the compact text to `out`; on error `out` is left as it was.
Result<void> append_node_list_compact(std::string& out, const std::vector<Node>& nodes);

}  // namespace vorla_client
