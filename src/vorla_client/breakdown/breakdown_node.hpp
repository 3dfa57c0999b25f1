// A whole breakdown standing in a node list as one generic node of type
// "Breakdown": its spec object, its reader (registered under that type name
// when the registry is first used) and its generic-node operations.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/breakdown/breakdown.hpp"
#include "vorla_client/graph/generic_node.hpp"
#include "vorla_client/graph/generic_registry.hpp"
#include "vorla_client/json/document.hpp"

namespace vorla_client::breakdown {

using vorla_base::Error;
using vorla_base::Result;

inline constexpr std::string_view kBreakdownTypeName = "Breakdown";

class BreakdownNodeSpec final : public GenericNodeSpec {
 public:
  explicit BreakdownNodeSpec(Breakdown breakdown) : breakdown_(std::move(breakdown)) {}

  const Breakdown& breakdown() const noexcept { return breakdown_; }

  // The plain nodes the builders make for this breakdown, over an input
  // table reading exactly the columns it needs, ending in a table named
  // `group_name`.
  std::vector<Node> expand_group(const NodeName& group_name) const override;
  std::string debug_text() const override;
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override;
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override;
  std::unique_ptr<GenericNodeSpec> clone_spec() const override;
  Result<void> write_fields(json::JsonWriter& out) const override;
  std::string_view type_name() const override { return kBreakdownTypeName; }

 private:
  Breakdown breakdown_;
};

// The spec object without "type" (keys unique, in ascending byte order) to a
// breakdown, or the first fault's message.
Result<Breakdown> read_breakdown(std::span<const json::MemberRef> fields);

// Enters "Breakdown" into `registry`.
void breakdown_node_registration(GenericNodeRegistry& registry);

}  // namespace vorla_client::breakdown
