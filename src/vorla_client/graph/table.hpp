// The table node: input columns taken from other nodes plus an ordered list
// of operations. The builders keep one open table at a time and ask it for
// its output columns (`outputs`) whenever they must know what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/model/condition.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// One sort key; also the element of a breakdown level's sort.
struct SortBy {
  Expression by;
  bool descending = false;
  bool nulls_last = false;

  friend bool operator==(const SortBy&, const SortBy&) = default;
};

// Skip `offset` rows, then keep at most `limit`; absent means none / all.
struct Limit {
  std::optional<std::int64_t> offset;
  std::optional<std::uint32_t> limit;

  friend bool operator==(const Limit&, const Limit&) = default;
};

// A named column computed by an expression (elements of Select, WithColumns).
using NamedExpression = std::pair<ColumnName, Expression>;

// A row-number column and the number of its first row (absent: 0).
struct WithRowNumber {
  ColumnName name;
  std::optional<std::uint32_t> start;

  friend bool operator==(const WithRowNumber&, const WithRowNumber&) = default;
};

// One table operation; the alternatives stand in declaration order.
struct TableOperation {
  struct Sort {
    std::vector<SortBy> keys;
    friend bool operator==(const Sort&, const Sort&) = default;
  };
  struct Filter {
    Condition condition;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  struct Select {
    std::vector<NamedExpression> columns;
    friend bool operator==(const Select&, const Select&) = default;
  };
  struct WithColumns {
    std::vector<NamedExpression> columns;
    friend bool operator==(const WithColumns&, const WithColumns&) = default;
  };
  using Variant = std::variant<Sort, Filter, Limit, Select, WithColumns, WithRowNumber>;

  Variant op;

  friend bool operator==(const TableOperation&, const TableOperation&) = default;
};

struct Table {
  std::vector<ValueNodeRef> value_nodes;
  std::vector<TableOperation> table_operations;

  friend bool operator==(const Table&, const Table&) = default;
};

// The output columns of `table` when it is the node named `name`: the
// distinct input columns (first occurrence wins), then each operation's
// effect in order.
std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& name);

}  // namespace vorla_client
