// Writes a node list as a JSON array of node objects {"name", "spec",
// "metadata"}: pretty for build_json, compact for the request body. A
// generic kind's write error ends the write and nothing is kept.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/json/writer.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

// Through any writer; on error the writer holds a partial text.
Result<void> write_node_list(json::JsonWriter& out, const std::vector<Node>& nodes);
// The same of nodes held elsewhere.
Result<void> write_node_list(json::JsonWriter& out, std::span<const Node* const> nodes);

// The largest pretty text written. Each level of nesting indents its lines
// by two more blanks, so a 100,000-deep expression would take about 10^11
// bytes: such a list fails before it takes the memory.
inline constexpr std::size_t kMaxPrettyText = std::size_t{1} << 29;

// Why the pretty text was not written: a generic kind's own writer refused,
// or the text passed kMaxPrettyText (`too_large`), which callers report
// apart as a refused value rather than a failure of the writer.
struct PrettyError {
  std::string message;
  bool too_large = false;
};

// The pretty text.
Result<std::string> node_list_pretty(const std::vector<Node>& nodes);
// The same into `out`, which is emptied first (a caller's buffer, reused
// from one call to the next); on error `out` holds a partial text.
Result<void, PrettyError> write_node_list_pretty(json::TextBuffer& out,
                                                 const std::vector<Node>& nodes);
Result<void, PrettyError> write_node_list_pretty(json::TextBuffer& out,
                                                 std::span<const Node* const> nodes);

// Appends the compact text to `out`; on error `out` is left as it was.
Result<void> append_node_list_compact(std::string& out, const std::vector<Node>& nodes);

}  // namespace vorla_client
