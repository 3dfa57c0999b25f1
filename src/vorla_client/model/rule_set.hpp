// `Rule` and `RuleSet`: conditional outcomes with a default, the body of a
// when/then/otherwise chain.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vorla_client/model/box.hpp"
#include "vorla_client/model/condition.hpp"

namespace vorla_client {

// `on_match` when `condition` holds; the priority is carried for the engine.
struct Rule {
  Condition condition;
  Expression on_match;
  std::optional<std::int32_t> priority;
  VORLA_FIELDS(condition, on_match, priority)
  friend bool operator==(const Rule&, const Rule&) = default;
};

// The rules in the order added, and the value when none applies.
struct RuleSet {
  std::vector<Rule> rules;
  Expression default_value;  // "default" in JSON
  VORLA_FIELDS(rules, default_value)
  friend bool operator==(const RuleSet&, const RuleSet&) = default;
};

}  // namespace vorla_client
