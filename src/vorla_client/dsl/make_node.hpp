// Nodes as the builders make them: a name, a spec, no metadata.
#pragma once

#include <utility>
#include <vector>

#include "vorla_client/graph/node.hpp"

namespace vorla_client::dsl {

template <class Spec>
Node make_node(NodeName name, Spec spec) {
  return Node{std::move(name), NodeSpec(std::in_place_type<Spec>, std::move(spec)), std::nullopt};
}

inline void append_nodes(std::vector<Node>& to, std::vector<Node> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace vorla_client::dsl
