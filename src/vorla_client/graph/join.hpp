// Join of two named nodes on pairs of expressions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// One join key: the left input's expression, then the right input's.
using JoinKey = std::pair<Expression, Expression>;

struct Join {
  NodeName left;
  NodeName right;
  JoinMode join_mode = JoinMode::Left;
  std::vector<JoinKey> join_on;
  std::optional<std::string> suffix;  // for clashing right-side columns
  std::optional<BranchId> left_branch_name;
  std::optional<BranchId> right_branch_name;

  friend bool operator==(const Join&, const Join&) = default;
};

}  // namespace vorla_client
