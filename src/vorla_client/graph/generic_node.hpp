// Pluggable node kinds. A generic spec is owned by its node, copied through
// `clone_spec`, written as "type" (its `type_name`) followed by whatever
// `write_fields` writes, and read back by the reader registered under that
// type name (generic_registry.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/identifiers.hpp"
#include "vorla_client/model/visitors.hpp"

namespace vorla_client {

using vorla_base::Error;
using vorla_base::Result;

struct Node;

// A group node that can stand for a list of plain nodes.
class ExpandNodeGroup {
 public:
  virtual ~ExpandNodeGroup() = default;
  virtual std::vector<Node> expand_group(const NodeName& group_name) const = 0;
};

// The walks of VisitValueNodeRefs(Immutable) reach every column reference
// inside the spec.
class GenericNodeSpec : public ExpandNodeGroup,
                        public VisitValueNodeRefsImmutable,
                        public VisitValueNodeRefs {
 public:
  // A diagnostic rendering.
  virtual std::string debug_text() const = 0;
  // A deep copy.
  virtual std::unique_ptr<GenericNodeSpec> clone_spec() const = 0;
  // Writes the kind's own members into the spec object, after "type".
  virtual Result<void> write_fields(json::JsonWriter& out) const = 0;
  // The "type" text, and the kind's key in the registry.
  virtual std::string_view type_name() const = 0;
};

}  // namespace vorla_client
