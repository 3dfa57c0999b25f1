// The Python class `NodeMetadata`: a mutable value with an optional
// exclude_from_output flag and an optional source text.
#pragma once

#include "vorla_client/graph/node_metadata.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

struct PyNodeMetadata {
  vorla_client::NodeMetadata metadata;
  static bind::ClassDef<PyNodeMetadata> describe();
};

}  // namespace vorla_rs
