// The Python class `UnpivotBuilder` and the `unpivot_builder()` hand-off of
// the table-operation surface: the settings of one unpivot over the
// pipeline handed in, collected by chainable setters; `into_table()`
// appends the unpivot node and hands the pipeline out as a new
// `TableBuilder`. Every method reads its arguments before it looks at the
// state: a consumed builder raises RuntimeError "UnpivotBuilder already
// consumed" only for calls whose arguments are all right.
#pragma once

#include <optional>

#include "vorla_client/dsl/unpivot_builder.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

struct PyUnpivotBuilder {
  std::optional<vorla_client::dsl::UnPivotBuilder> settings;  // absent once consumed
  static bind::ClassDef<PyUnpivotBuilder> describe();
};

// Moves the pipeline out of `slot` (leaving the placeholder builder) into a
// new `UnpivotBuilder` object with empty settings.
bind::Ref open_unpivot(vorla_client::dsl::TableBuilder& slot);

}  // namespace vorla_rs
