// A column computed by a rule set over columns of other nodes.
#pragma once

#include <optional>
#include <vector>

#include "vorla_client/model/identifiers.hpp"
#include "vorla_client/model/rule_set.hpp"

namespace vorla_client {

struct DerivedNode {
  RuleSet rule_set;
  std::vector<NodeName> depend_on;
  std::optional<ColumnName> column_name;

  friend bool operator==(const DerivedNode&, const DerivedNode&) = default;
};

}  // namespace vorla_client
