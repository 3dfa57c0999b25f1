/*
 * Turns the fields of a built-in kind's spec object into a NodeSpec, and reads the sort keys,
 * table operations and column mappings nested in such specs. read_builtin_spec picks a reader by
 * the kind's index; that reader makes an empty kind, binds its members to named slots and passes
 * both to read_kind, which fills the slots and moves the kind into the variant. Nested types have
 * read_json overloads that work the same way on a local object. Reading stops at the first error,
 * which is returned while the half-filled local is dropped.
 */
#include "vorla_client/graph/spec_readers.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/model/expression_json.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {
namespace {

using Fields = std::span<const json::MemberRef>;

// Reads `fields` into the slots (declared in the kind's field order) and
// gives the finished kind as a spec.
template <class Kind>
Result<NodeSpec> read_kind(Fields fields, Kind& out, std::initializer_list<json::Slot> slots) {
  // The elements of an initializer_list are const, so the slots are copied into a vector. The
  // copies still refer to the members of `out`, so reading through them fills the caller's object.
  std::vector<json::Slot> all(slots);
  if (Result<void> read = json::read_members(fields, all); !read) {
    return std::move(read).error();
  }
  // The move must come after the reading, since the slots write into `out`. The caller's local is
  // left moved-from and is not used again.
  return NodeSpec(std::in_place_type<Kind>, std::move(out));
}

// HttpValueNode's "params": any object, kept sorted by key, each value an
// owned copy. (The document has already given a repeated name its last
// value.)
Result<void> read_params(void* target, json::ValueRef v) {
  // The check comes first, so a value that is no object leaves the target as it was. The target
  // arrives as a void pointer: the cast below holds only while this reader is paired with an
  // HttpParams member, as in read_http_value_node.
  if (!v.is_object()) return json::invalid_type(json::describe(v), "a map");
  *static_cast<HttpParams*>(target) = key_ordered(json::to_members(v));
  return {};
}

// The slot names here and in the readers below are the same keys that FieldWriter puts out in
// spec_writers.cpp. Change both together, or a spec that was written can no longer be read back.
Result<NodeSpec> read_sql_value_node(Fields f) {
  SqlValueNode s;
  return read_kind(
      f, s,
      {json::field("sql_projection", s.sql_projection),
       json::field("data_view_name", s.data_view_name), json::field("data_type", s.data_type),
       json::field("column_name", s.column_name)});
}

Result<NodeSpec> read_graphql_array_param(Fields f) {
  GraphQlArrayParam s;
  return read_kind(
      f, s,
      {json::field("param_name", s.param_name), json::field("value", s.value),
       json::field("data_view_name", s.data_view_name), json::field("data_type", s.data_type),
       json::field("column_name", s.column_name)});
}

Result<NodeSpec> read_http_value_node(Fields f) {
  HttpValueNode s;
  // "params" gets a hand-made slot because its object becomes a sorted vector of members through
  // read_params. `column_name` is a plain ColumnName here, not an optional one as in the two kinds
  // above.
  return read_kind(
      f, s,
      {json::Slot{"params", false, &s.params, &read_params},
       json::field("data_view_name", s.data_view_name), json::field("data_type", s.data_type),
       json::field("column_name", s.column_name)});
}

Result<NodeSpec> read_derived_node(Fields f) {
  DerivedNode s;
  // "depend_on" may be absent (an empty list), but not null.
  json::Slot depend_on = json::field("depend_on", s.depend_on);
  // This must be set before the braced list below, which copies the slot; a later change would not
  // reach read_kind.
  depend_on.optional = true;
  return read_kind(
      f, s,
      {json::field("rule_set", s.rule_set), depend_on, json::field("column_name", s.column_name)});
}

Result<NodeSpec> read_join(Fields f) {
  Join s;
  return read_kind(
      f, s,
      {json::field("left", s.left), json::field("right", s.right),
       json::field("join_mode", s.join_mode), json::field("join_on", s.join_on),
       json::field("suffix", s.suffix), json::field("left_branch_name", s.left_branch_name),
       json::field("right_branch_name", s.right_branch_name)});
}

Result<NodeSpec> read_fork(Fields f) {
  Fork s;
  return read_kind(f, s, {json::field("value_nodes", s.value_nodes)});
}

Result<NodeSpec> read_group_by(Fields f) {
  GroupBy s;
  return read_kind(f, s,
                   {json::field("attributes", s.attributes),
                    json::field("value_nodes", s.value_nodes), json::field("filter", s.filter)});
}

Result<NodeSpec> read_union(Fields f) {
  Union s;
  return read_kind(f, s,
                   {json::field("inputs", s.inputs), json::field("columns", s.columns)});
}

Result<NodeSpec> read_table(Fields f) {
  Table s;
  return read_kind(f, s,
                   {json::field("value_nodes", s.value_nodes),
                    json::field("table_operations", s.table_operations)});
}

Result<NodeSpec> read_unpivot(Fields f) {
  Unpivot s;
  return read_kind(f, s,
                   {json::field("retained_columns", s.retained_columns),
                    json::field("column_mappings", s.column_mappings),
                    json::field("write_unpivoted_column_name", s.write_unpivoted_column_name),
                    json::field("write_unpivoted_column_type", s.write_unpivoted_column_type),
                    json::field("attribute_index_name", s.attribute_index_name),
                    json::field("index_name", s.index_name)});
}

using json::VariantKind;

// A name's position is the index that read_json switches on, so "Sort" is 0 and "WithRowNumber" is
// 5. Reordering the names means reordering the cases and the kinds below.
constexpr std::string_view kTableOperationNames[] = {"Sort",   "Filter",      "Limit",
                                                     "Select", "WithColumns", "WithRowNumber"};
// Parallel to the names above. The kind must agree with how read_json takes the payload: Newtype
// through value(), Record through fields() and Tuple through elements(). Thus "Limit", at 2, is
// the one Record, and "WithRowNumber", at 5, the one Tuple.
constexpr VariantKind kTableOperationKinds[] = {VariantKind::Newtype, VariantKind::Newtype,
                                                VariantKind::Record,  VariantKind::Newtype,
                                                VariantKind::Newtype, VariantKind::Tuple};
constexpr json::EnumSpec kTableOperation{"TableOperation", kTableOperationNames,
                                         kTableOperationKinds};

// "ByName" (0) holds a single column reference, "ByDataType" (1) an object of two named fields;
// the order is the one read_json tests.
constexpr std::string_view kSourceNames[] = {"ByName", "ByDataType"};
constexpr VariantKind kSourceKinds[] = {VariantKind::Newtype, VariantKind::Record};
constexpr json::EnumSpec kColumnMappingSource{"ColumnMappingSource", kSourceNames, kSourceKinds};

// Lifts a read result into a type that holds it, passing an error on untouched. Calls can be
// nested: for "Sort" the inner call makes a TableOperation::Sort from the keys and the outer one a
// TableOperation from that.
template <class T, class Alternative>
Result<T> wrap(Result<Alternative> read) {
  if (!read) return std::move(read).error();
  return T{std::move(*read)};
}

}  // namespace

// The order of the slots also matters, since an array gives its three values by position. The
// member defaults in SortBy do not make a field optional here.
Result<SortBy> read_json(json::ValueRef v, json::Is<SortBy>) {
  SortBy key;
  Result<void> read = json::read_record(v, "SortBy", json::field("by", key.by),
                                        json::field("descending", key.descending),
                                        json::field("nulls_last", key.nulls_last));
  if (!read) return std::move(read).error();
  return key;
}

// The tag selects the alternative and the payload is then read as that alternative's type. For
// example, {"Limit": {"offset": 5, "limit": 10}} gives index 2, and the two numbers land in a
// local Limit that becomes the operation.
Result<TableOperation> read_json(json::ValueRef v, json::Is<TableOperation>) {
  auto variant = json::read_variant(v, kTableOperation);
  if (!variant) return std::move(variant).error();
  switch (variant->index()) {
    case 0:
      return wrap<TableOperation>(
          wrap<TableOperation::Sort>(std::move(*variant).value<std::vector<SortBy>>()));
    case 1:
      return wrap<TableOperation>(
          wrap<TableOperation::Filter>(std::move(*variant).value<Condition>()));
    case 2: {
      Limit limit;
      Result<void> read = std::move(*variant).fields(json::field("offset", limit.offset),
                                                     json::field("limit", limit.limit));
      if (!read) return std::move(read).error();
      return TableOperation{limit};
    }
    case 3:
      return wrap<TableOperation>(
          wrap<TableOperation::Select>(std::move(*variant).value<std::vector<NamedExpression>>()));
    case 4:
      return wrap<TableOperation>(wrap<TableOperation::WithColumns>(
          std::move(*variant).value<std::vector<NamedExpression>>()));
    // Index 5, "WithRowNumber", the one name without a case of its own. A seventh name would land
    // here too unless it got its own case.
    default: {
      auto elements = std::move(*variant).elements<ColumnName, std::optional<std::uint32_t>>();
      if (!elements) return std::move(elements).error();
      // The binding is a reference into the result, so moving `name` takes the text out of it
      // instead of copying.
      auto& [name, start] = *elements;
      return TableOperation{WithRowNumber{std::move(name), start}};
    }
  }
}

Result<ColumnMappingSource> read_json(json::ValueRef v, json::Is<ColumnMappingSource>) {
  auto variant = json::read_variant(v, kColumnMappingSource);
  if (!variant) return std::move(variant).error();
  // With two names in the spec, any index other than 0 is "ByDataType".
  if (variant->index() == 0) {
    return wrap<ColumnMappingSource>(std::move(*variant).value<ValueNodeRef>());
  }
  ByDataType by_type;
  Result<void> read =
      std::move(*variant).fields(json::field("data_type", by_type.data_type),
                                 json::field("potential_sources", by_type.potential_sources));
  if (!read) return std::move(read).error();
  return ColumnMappingSource(std::move(by_type));
}

// The "source" slot leads to the ColumnMappingSource overload above. Until it is filled, `source`
// holds a default ValueNodeRef, the first alternative of the variant.
Result<ColumnMapping> read_json(json::ValueRef v, json::Is<ColumnMapping>) {
  ColumnMapping mapping;
  Result<void> read =
      json::read_record(v, "ColumnMapping", json::field("source", mapping.source),
                        json::field("target_column", mapping.target_column));
  if (!read) return std::move(read).error();
  return mapping;
}

// `kind` must be below kBuiltinKindCount, as it is used directly as an array index.
Result<NodeSpec> read_builtin_spec(std::size_t kind, Fields fields) {
  using Reader = Result<NodeSpec> (*)(Fields);
  // The order must be that of kBuiltinTypeNames: 0 reads an SqlValueNode, 8 a Table. If
  // kBuiltinKindCount grows and no reader is added, the array still compiles, with a null pointer
  // in the last place.
  static constexpr Reader kReaders[kBuiltinKindCount] = {read_sql_value_node,
                                                         read_graphql_array_param,
                                                         read_http_value_node,
                                                         read_derived_node,
                                                         read_join,
                                                         read_fork,
                                                         read_group_by,
                                                         read_union,
                                                         read_table,
                                                         read_unpivot};
  return kReaders[kind](fields);
}

}  // namespace vorla_client
