// Rows grouped by attribute columns, with aggregations and a row filter. Its
// references name the grouped table; it names no input node of its own.
#pragma once

#include <vector>

#include "vorla_client/model/aggregation.hpp"
#include "vorla_client/model/condition.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

struct GroupBy {
  std::vector<ValueNodeRef> attributes;
  std::vector<Aggregation> value_nodes;
  Condition filter;

  friend bool operator==(const GroupBy&, const GroupBy&) = default;
};

}  // namespace vorla_client
