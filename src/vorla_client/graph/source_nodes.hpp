// The three source-column node kinds: one column of a named data view, read
// through an SQL projection, a named array parameter, or a map of request
// parameters. `SourceColumnNodeSpec` is the view through which the builders
// treat the three alike when they merge source columns.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorla_client/json/value.hpp"
#include "vorla_client/model/data_type.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

struct SqlValueNode {
  std::string sql_projection;
  DataViewName data_view_name;
  DataType data_type{};
  std::optional<ColumnName> column_name;  // unset: the node's own name

  friend bool operator==(const SqlValueNode&, const SqlValueNode&) = default;
};

struct GraphQlArrayParam {
  std::string param_name;
  std::string value;
  DataViewName data_view_name;
  DataType data_type{};
  std::optional<ColumnName> column_name;  // unset: the node's own name

  friend bool operator==(const GraphQlArrayParam&, const GraphQlArrayParam&) = default;
};

// Request parameters in ascending byte order of their keys, each key once
// (see `key_ordered`). A sorted vector rather than a tree: a large set of
// parameters is made and walked many times faster.
using HttpParams = std::vector<json::Member>;

// The members, whose names are unique, in ascending byte order of their
// names.
HttpParams key_ordered(std::vector<json::Member> members);

struct HttpValueNode {
  HttpParams params;
  DataViewName data_view_name;
  DataType data_type{};
  ColumnName column_name;

  friend bool operator==(const HttpValueNode&, const HttpValueNode&) = default;
};

// A mutable view of one source-column spec; it does not own the spec.
class SourceColumnNodeSpec {
 public:
  using Target = std::variant<SqlValueNode*, GraphQlArrayParam*, HttpValueNode*>;
  explicit SourceColumnNodeSpec(Target target) : target_(target) {}

  // The column produced by the node named `node_name`: the set column name,
  // else one with the node name's text (HttpValueNode always has one).
  ColumnName column_name(const NodeName& node_name) const;
  DataViewName data_view_name() const;
  void set_column_name(ColumnName name);

 private:
  Target target_;
};

}  // namespace vorla_client
