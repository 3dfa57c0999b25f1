// The Python class `BreakdownBuilder` and the `breakdown` hand-off of the
// table-operation surface.
//
// `breakdown(...)` reads all its arguments before the pipeline moves: first
// the plain conversions in signature order (errors name their argument),
// then, after the receiver's state check, the aggregation names and the
// level operations (errors raised as they are). Only when everything was
// read is the pipeline moved out, leaving the placeholder builder, so a
// misspelt aggregation name never costs the user the pipeline.
//
//   template <class T> Ref breakdown(Self<T> self, Args& a) {
//     BreakdownArguments raw = BreakdownArguments::read(a);
//     table_of(*self);                          // a finished branch refuses here
//     BreakdownParts parts = std::move(raw).parse();
//     return open_breakdown(table_of(*self), std::move(parts));
//   }
//
// A `BreakdownBuilder` holds the breakdown until `to_table_builder()` hands
// the finished pipeline out as a new `TableBuilder`; afterwards every method
// raises RuntimeError "BreakdownBuilder already consumed".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/breakdown/breakdown_builder.hpp"
#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

struct PyBreakdownBuilder {
  std::optional<vorla_client::breakdown::BreakdownBuilder> builder;  // absent once consumed
  static bind::ClassDef<PyBreakdownBuilder> describe();
};

// Everything `breakdown` needs besides the pipeline, fully read.
struct BreakdownParts {
  std::string name;
  std::vector<vorla_client::ColumnName> grouping_keys;
  std::vector<vorla_client::Aggregation> aggregations;
  vorla_client::Condition filter;
  std::vector<vorla_client::breakdown::LevelOperationEntry> level_operations;
  std::optional<std::string> node_id_separator;
};

// The arguments of `breakdown(breakdown_name, grouping_keys, aggregations,
// filter=None, level_operations=None, node_id_separator=None)` after the
// plain conversions; the aggregation names and level operations unread.
struct BreakdownArguments {
  std::string name;
  std::vector<std::string> grouping_keys;
  std::vector<std::pair<std::string, std::string>> aggregations;
  std::optional<vorla_client::Expression> filter;
  bind::Ref level_operations;  // None: none
  std::optional<std::string> node_id_separator;

  static BreakdownArguments read(bind::Args& a);
  // Reads the aggregation names, then the level operations.
  BreakdownParts parse() &&;
};

// Moves the pipeline out of `slot` (leaving the placeholder builder) and
// returns a new `BreakdownBuilder` object over it. Never fails.
bind::Ref open_breakdown(vorla_client::dsl::TableBuilder& slot, BreakdownParts parts);

}  // namespace vorla_rs
