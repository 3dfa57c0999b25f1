/*
 * Writes built-in specs and their nested parts straight to a JSON writer, without building a
 * document first. write_builtin_spec puts out "type" and then visits the spec with FieldWriter,
 * which adds the fields to the object already open. Nested values go through json::write, which
 * reaches the write_json overloads here for sort keys, limits, table operations and mappings;
 * TaggedWriter wraps the last two in an object whose key names the alternative. Output follows
 * call order, so each key must come directly before its value and each begin_object needs its
 * end_object.
 */
#include "vorla_client/graph/spec_writers.hpp"

#include "vorla_client/model/expression_json.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {
namespace {

// Writes the fields of one kind after "type".
template <json::Writer W>
struct FieldWriter {
  // A reference, so visitors made on the spot all write to the same output and hold no state of
  // their own.
  W& out;

  // The type of `value` decides how it is written, so one helper serves texts, optionals, lists
  // and nested specs alike.
  template <class T>
  void field(std::string_view name, const T& value) {
    out.key(name);
    json::write(out, value);
  }

  void operator()(const SqlValueNode& s) {
    field("sql_projection", s.sql_projection);
    field("data_view_name", s.data_view_name);
    field("data_type", s.data_type);
    field("column_name", s.column_name);
  }
  void operator()(const GraphQlArrayParam& s) {
    field("param_name", s.param_name);
    field("value", s.value);
    field("data_view_name", s.data_view_name);
    field("data_type", s.data_type);
    field("column_name", s.column_name);
  }
  void operator()(const HttpValueNode& s) {
    // HttpParams is a vector, but its JSON form is an object, so the braces and keys are written
    // by hand. The keys come out in ascending byte order because key_ordered stored them so;
    // without parameters the object is empty.
    out.key("params");
    out.begin_object(s.params.size());
    for (const auto& [name, value] : s.params) field(name, value);
    out.end_object();
    field("data_view_name", s.data_view_name);
    field("data_type", s.data_type);
    field("column_name", s.column_name);
  }
  void operator()(const DerivedNode& s) {
    field("rule_set", s.rule_set);
    field("depend_on", s.depend_on);
    field("column_name", s.column_name);
  }
  void operator()(const Join& s) {
    field("left", s.left);
    field("right", s.right);
    field("join_mode", s.join_mode);
    field("join_on", s.join_on);
    field("suffix", s.suffix);
    field("left_branch_name", s.left_branch_name);
    field("right_branch_name", s.right_branch_name);
  }
  void operator()(const Fork& s) { field("value_nodes", s.value_nodes); }
  void operator()(const GroupBy& s) {
    field("attributes", s.attributes);
    field("value_nodes", s.value_nodes);
    field("filter", s.filter);
  }
  void operator()(const Union& s) {
    field("inputs", s.inputs);
    field("columns", s.columns);
  }
  void operator()(const Table& s) {
    field("value_nodes", s.value_nodes);
    field("table_operations", s.table_operations);
  }
  void operator()(const Unpivot& s) {
    field("retained_columns", s.retained_columns);
    field("column_mappings", s.column_mappings);
    field("write_unpivoted_column_name", s.write_unpivoted_column_name);
    field("write_unpivoted_column_type", s.write_unpivoted_column_type);
    field("attribute_index_name", s.attribute_index_name);
    field("index_name", s.index_name);
  }
  // std::visit needs a call for every alternative of NodeSpec, even one with nothing to write
  // here.
  void operator()(const GenericSpec&) {}  // written by the node-list writer
};

// Table operations and mapping sources, each externally tagged.
template <json::Writer W>
struct TaggedWriter {
  W& out;

  // Gives {"<variant>": payload}, for example {"Filter": …} with the condition as the value. The
  // tags must match the names in kTableOperationNames and kSourceNames, by which spec_readers.cpp
  // finds the alternative.
  template <class T>
  void tagged(std::string_view variant, const T& payload) {
    out.begin_object(1);
    out.key(variant);
    json::write(out, payload);
    out.end_object();
  }

  void operator()(const TableOperation::Sort& op) { tagged("Sort", op.keys); }
  void operator()(const TableOperation::Filter& op) { tagged("Filter", op.condition); }
  void operator()(const Limit& op) { tagged("Limit", op); }
  void operator()(const TableOperation::Select& op) { tagged("Select", op.columns); }
  void operator()(const TableOperation::WithColumns& op) { tagged("WithColumns", op.columns); }
  void operator()(const WithRowNumber& op) {
    // A pair rather than an object, since the reader takes this payload as a Tuple: first the
    // name, then the start. The pair holds references, so the name is not copied.
    tagged("WithRowNumber",
           std::pair<const ColumnName&, const std::optional<std::uint32_t>&>(op.name, op.start));
  }
  void operator()(const ValueNodeRef& ref) { tagged("ByName", ref); }
  // ByDataType has no write_json of its own, so both levels are written here: the outer object
  // with the tag, the inner one with the two fields.
  void operator()(const ByDataType& by_type) {
    out.begin_object(1);
    out.key("ByDataType");
    out.begin_object(2);
    FieldWriter<W>{out}.field("data_type", by_type.data_type);
    FieldWriter<W>{out}.field("potential_sources", by_type.potential_sources);
    out.end_object();
    out.end_object();
  }
};

}  // namespace

template <json::Writer W>
void write_builtin_spec(W& out, const NodeSpec& spec) {
  out.begin_object(1);
  out.key("type");
  out.text(type_name(spec));
  // "type" is already out at this point; FieldWriter adds its fields behind it and leaves closing
  // the object to this function.
  std::visit(FieldWriter<W>{out}, spec);
  out.end_object();
}

template <json::Writer W>
void write_json(W& out, const SortBy& key) {
  out.begin_object(3);
  FieldWriter<W> fields{out};
  fields.field("by", key.by);
  fields.field("descending", key.descending);
  fields.field("nulls_last", key.nulls_last);
  out.end_object();
}

// Also the payload of the "Limit" operation, which TaggedWriter hands to json::write.
template <json::Writer W>
void write_json(W& out, const Limit& limit) {
  out.begin_object(2);
  FieldWriter<W> fields{out};
  fields.field("offset", limit.offset);
  fields.field("limit", limit.limit);
  out.end_object();
}

template <json::Writer W>
void write_json(W& out, const TableOperation& op) {
  // The variant is the member `op` of the operation, while a ColumnMappingSource below is itself a
  // variant and is visited directly.
  std::visit(TaggedWriter<W>{out}, op.op);
}

template <json::Writer W>
void write_json(W& out, const ColumnMappingSource& source) {
  std::visit(TaggedWriter<W>{out}, source);
}

template <json::Writer W>
void write_json(W& out, const ColumnMapping& mapping) {
  out.begin_object(2);
  FieldWriter<W> fields{out};
  fields.field("source", mapping.source);
  fields.field("target_column", mapping.target_column);
  out.end_object();
}

// The template bodies are visible only in this source file, so a new write function needs a line
// here before callers elsewhere can link to it.
VORLA_JSON_FOR_EACH_WRITER(write_builtin_spec, const NodeSpec&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const SortBy&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const Limit&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const TableOperation&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const ColumnMappingSource&);
VORLA_JSON_FOR_EACH_WRITER(write_json, const ColumnMapping&);

}  // namespace vorla_client
