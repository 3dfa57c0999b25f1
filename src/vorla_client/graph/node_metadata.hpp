// Optional annotations of a graph node. Nothing in the library interprets
// them: the node-list reader fills them and the writers write them back.
#pragma once

#include <optional>
#include <string>

namespace vorla_client {

struct NodeMetadata {
  std::optional<bool> exclude_from_output;  // keep the node's column out of the final output
  std::optional<std::string> source;        // where the node came from ("user", "system", ...)

  friend bool operator==(const NodeMetadata&, const NodeMetadata&) = default;
};

}  // namespace vorla_client
