// A named node of the pipeline graph; a list of nodes is a pipeline.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "vorla_client/graph/node_metadata.hpp"
#include "vorla_client/graph/node_spec.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

struct Node {
  NodeName name;
  NodeSpec spec;
  std::optional<NodeMetadata> metadata;  // never set by the builders

  friend bool operator==(const Node&, const Node&) = default;
};

// A node named `name` holding a source-column spec, without metadata.
template <class Spec>
requires(std::is_same_v<Spec, SqlValueNode> || std::is_same_v<Spec, GraphQlArrayParam> ||
         std::is_same_v<Spec, HttpValueNode>) Node into_node(Spec spec, NodeName name) {
  return Node{std::move(name), NodeSpec(std::in_place_type<Spec>, std::move(spec)), std::nullopt};
}

}  // namespace vorla_client
