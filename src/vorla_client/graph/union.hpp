// The rows of several named nodes stacked.
#pragma once

#include <optional>
#include <vector>

#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

struct Union {
  std::vector<NodeName> inputs;
  std::optional<std::vector<ColumnName>> columns;

  friend bool operator==(const Union&, const Union&) = default;
};

}  // namespace vorla_client
