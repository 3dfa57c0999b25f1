#include "vorla_client/breakdown/breakdown_node.hpp"
#include "vorla_client/graph/generic_registry.hpp"

namespace vorla_client {

// Each generic kind of the library adds its registration here. This file
// stands above graph/ and the folders of the kinds, so that the graph
// depends on none of them.
void register_generic_node_kinds(GenericNodeRegistry& registry) {
  breakdown::breakdown_node_registration(registry);
}

}  // namespace vorla_client
