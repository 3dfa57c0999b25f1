// A fork point: the columns of one table handed to several branches.
#pragma once

#include <vector>

#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

struct Fork {
  std::vector<ValueNodeRef> value_nodes;

  friend bool operator==(const Fork&, const Fork&) = default;
};

}  // namespace vorla_client
