/*
 * Implements the source columns of a pipeline: the Python functions that make them, the SourceNode
 * class with its SQL and HTTP variants, and the conversion to graph nodes. sql_column and
 * http_column convert their arguments into a SqlSource or HttpSource, which the variant object
 * keeps in `source`. The name, repr and dict methods work on that shared field and branch on the
 * kind it holds, while the Variant template supplies what the two classes have in common. HTTP
 * parameters are kept as JSON values and converted back when Python asks for them.
 */
#include "vorla_rs/pipeline/source_nodes.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_client/json/writer.hpp"
#include "vorla_rs/expressions/enums.hpp"
#include "vorla_rs/json_values/convert.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Class;
using bind::Ref;
using bind::Self;
using vorla_client::json::Value;

namespace {

// A text in double quotes with backslash escapes for quotes, backslashes
// and control characters.
void append_debug_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Unsigned, because a signed char would make the bytes of multi-byte UTF-8 negative and the
    // control test below would catch them. As it is, bytes from 0x80 up are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Declared ahead because append_debug_member and append_debug call each other for nested objects.
void append_debug(std::string& out, const Value& v, std::size_t depth);

void append_debug_member(std::string& out, std::string_view key, const Value& v,
                         std::size_t depth) {
  // The key is quoted bare, while a string value gets the String(...) wrapper: a member k with the
  // text v reads "k": String("v").
  append_debug_quoted(out, key);
  out += ": ";
  append_debug(out, v, depth);
}

// Tags each value with its kind, so {"a": [1, true]} becomes Object {"a": Array [Number(1),
// Bool(true)]}. `depth` counts the containers around the value and grows by one for each array or
// object entered.
void append_debug(std::string& out, const Value& v, std::size_t depth) {
  // The conversion from Python refuses deeper values; the bound keeps this
  // walk off the native stack's end regardless.
  if (depth > kMaxJsonDepth) {
    throw bind::Error(PyExc_RecursionError,
                      "parameter value nested deeper than " + std::to_string(kMaxJsonDepth) +
                          " levels cannot be shown");
  }
  if (v.is_null()) {
    out += "Null";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "Bool(true)" : "Bool(false)";
  } else if (v.is_unsigned()) {
    // Integers come in two kinds, unsigned and negative, and each needs its own accessor; both are
    // shown as Number, as are doubles.
    out += "Number(" + std::to_string(v.as_unsigned()) + ")";
  } else if (v.is_negative()) {
    out += "Number(" + std::to_string(v.as_negative()) + ")";
  } else if (v.is_double()) {
    out += "Number(" + vorla_client::json::double_text(v.as_double()) + ")";
  } else if (v.is_string()) {
    out += "String(";
    append_debug_quoted(out, v.as_string());
    out += ")";
  } else if (v.is_array()) {
    out += "Array [";
    bool first = true;
    for (const Value& e : v.as_array()) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, e, depth + 1);
    }
    out += "]";
  } else {
    // Objects are what remains after the tests above, so a further kind of value would need its
    // own test before this branch.
    out += "Object {";
    bool first = true;
    for (const auto& [key, value] : v.as_object()) {
      if (!first) out += ", ";
      first = false;
      append_debug_member(out, key, value, depth + 1);
    }
    out += "}";
  }
}

// ---- SourceNode ------------------------------------------------------------------

Ref name(Self<PySourceNode> self, Args&) {
  return bind::to_py(source_column_name(self->source));
}

// The name, data view and projection stand between single quotes as they are, without escaping;
// the HTTP parameters go through the debug form, which does escape.
Ref repr(Self<PySourceNode> self) {
  std::string text;
  if (const auto* sql = std::get_if<SqlSource>(&self->source)) {
    text = "SqlColumn(name='" + sql->name + "', data_type=";
    text += vorla_client::data_type_name(sql->spec.data_type);
    text += ", data_view='";
    text += sql->spec.data_view_name.text();
    text += "', sql_projection='" + sql->spec.sql_projection + "')";
  } else {
    // Takes whatever is not SQL to be HTTP; with a further kind in the variant, std::get would
    // throw std::bad_variant_access here.
    const auto& http = std::get<HttpSource>(self->source);
    text = "HttpColumn(name='" + http.name + "', data_type=";
    text += vorla_client::data_type_name(http.spec.data_type);
    text += ", data_view='";
    text += http.spec.data_view_name.text();
    text += "', params={";
    bool first = true;
    for (const auto& [key, value] : http.spec.params) {
      if (!first) text += ", ";
      first = false;
      // Depth 1, since the parameter dict itself is the outermost container.
      append_debug_member(text, key, value, 1);
    }
    text += "})";
  }
  return bind::to_py(text);
}

// The parameters as a new dict in key order, each value converted back.
Ref http_params_to_python(const HttpSource& http) {
  Ref dict = bind::check(PyDict_New());
  for (const auto& [key, value] : http.spec.params) {
    Ref k = bind::to_py(key);
    Ref v = json_value_to_python(value);
    // PyDict_SetItem takes references of its own, so `k` and `v` can be released at the end of
    // each round.
    bind::check(PyDict_SetItem(dict.get(), k.get(), v.get()));
  }
  return dict;
}

// The dict adds its own reference to the value, and the one passed in is released on return.
void set_item(PyObject* dict, const char* key, Ref value) {
  bind::check(PyDict_SetItemString(dict, key, value.get()));
}

Ref to_dict(Self<PySourceNode> self, Args&) {
  Ref dict = bind::check(PyDict_New());
  const bool sql = std::holds_alternative<SqlSource>(self->source);
  set_item(dict.get(), "type", bind::to_py(sql ? "sql" : "http"));
  set_item(dict.get(), "name", bind::to_py(source_column_name(self->source)));
  // One generic lambda serves both kinds because both specs have a data type and a data view name.
  // The fields that differ are added afterwards, which also puts them last in the dict.
  std::visit(
      [&](const auto& s) {
        set_item(dict.get(), "data_type",
                 bind::to_py(vorla_client::data_type_name(s.spec.data_type)));
        set_item(dict.get(), "data_view", bind::to_py(s.spec.data_view_name.text()));
      },
      self->source);
  if (sql) {
    set_item(dict.get(), "sql_projection",
             bind::to_py(std::get<SqlSource>(self->source).spec.sql_projection));
  } else {
    set_item(dict.get(), "params", http_params_to_python(std::get<HttpSource>(self->source)));
  }
  return dict;
}

// ---- the variant classes -------------------------------------------------------

PyTypeObject* source_node_type() {
  return Class<PySourceNode>::type();
}

// Payload P of variant class V with source kind S.
template <class V, class P, class S>
struct Variant {
  static V make(Args& a) {
    // The payload is a local value, so its contents can be moved into the new node.
    P payload = a.get<P>(0);
    V v;
    v.source = std::move(payload.value);
    return v;
  }
  // Gives a reference into the Python object, valid as long as that object lives. The kind is
  // tested because the field is shared by both classes and its type alone does not tie SqlSource
  // to the SQL class.
  static const S& source(Self<V> self) {
    const S* s = std::get_if<S>(&self->source);
    if (s == nullptr) throw bind::Panic("source node of the wrong kind for its class");
    return *s;
  }
  // Copies the source into a new payload object, so each read of `_0` gives a different object
  // with equal contents.
  static Ref payload(Self<V> self) { return Class<P>::create(P{source(self)}); }
  static Ref len(Self<V>, Args&) { return bind::to_py(1); }
  // The node acts as a tuple of one item: index 0 gives the payload, and 1 or more raises
  // IndexError, in step with the length of 1.
  static Ref item(Self<V> self, Args& a) {
    if (a.get<std::uint64_t>(0) != 0) throw bind::IndexError("tuple index out of range");
    return payload(self);
  }
  static bind::ClassDef<V> describe(const char* name, const char* doc, const char* payload_doc) {
    // Statics of a template member exist once per instantiation, so the SQL and HTTP classes have
    // separate tables. `payload_doc` is taken up on the first call, which is enough because each
    // instantiation is given one text.
    static const bind::MethodDef methods[] = {
        bind::method<&len>("__len__", "__len__($self)\n--\n\n", bind::Borrow::None),
        bind::method<&item>("__getitem__", "__getitem__($self, idx)\n--\n\n",
                            bind::Borrow::None),
    };
    static const bind::PropertyDef properties[] = {bind::property<&payload>("_0", payload_doc)};
    return {name, doc, &make, methods, properties, {}, &source_node_type};
  }
};

using SqlVariant = Variant<PySourceNodeSql, PySqlValueNode, SqlSource>;
using HttpVariant = Variant<PySourceNodeHttp, PyHttpValueNode, HttpSource>;

// ---- module functions -------------------------------------------------------------

Ref sql_column(Args& a) {
  auto name = a.get<std::string>(0);
  vorla_client::DataType type = extract_data_type(a[1]);
  auto data_view = a.get<std::string>(2);
  auto projection = a.get<std::string>(3);
  PySourceNodeSql node;
  // `name` is used twice, for the source and for the column inside its spec, so it is copied;
  // moving it at the first use would leave the second without its text.
  node.source = SqlSource{
      name, vorla_client::SqlValueNode{std::move(projection), vorla_client::DataViewName(data_view),
                                       type, vorla_client::ColumnName(name)}};
  return Class<PySourceNodeSql>::create(std::move(node));
}

// The parameters argument: a dict's members, or the conversion's own error
// for anything else, or the error for a value that is not an object. (A
// dict cannot also be a date, a number, a text or a list, so testing it
// first keeps the conversion's order.)
vorla_client::HttpParams http_params(PyObject* params) {
  if (!PyDict_Check(params)) {
    // Called for its error alone and its result is dropped. A value with no JSON form raises here,
    // while a list such as [1] converts well and then gets the TypeError below.
    python_to_json_value(params);
    throw bind::TypeError("Expected a dict/object, got a different JSON type");
  }
  // The keys come from one dict, so they are unique.
  return vorla_client::key_ordered(python_dict_members(params));
}

Ref http_column(Args& a) {
  auto name = a.get<std::string>(0);
  vorla_client::DataType type = extract_data_type(a[1]);
  auto data_view = a.get<std::string>(2);
  // Read last, so a bad data type or data view is reported before a bad parameter.
  vorla_client::HttpParams params = http_params(a[3]);
  PySourceNodeHttp node;
  node.source = HttpSource{
      name, vorla_client::HttpValueNode{std::move(params), vorla_client::DataViewName(data_view),
                                        type, vorla_client::ColumnName(name)}};
  return Class<PySourceNodeHttp>::create(std::move(node));
}

}  // namespace

const std::string& source_column_name(const SourceColumn& column) {
  // The return type is spelled out because a lambda would otherwise return a copy, and the
  // function would then hand back a reference to a temporary. The reference lasts as long as
  // `column` does.
  return std::visit([](const auto& s) -> const std::string& { return s.name; }, column);
}

vorla_client::Node source_column_node(const SourceColumn& column) {
  return std::visit(
      [](const auto& s) {
        // The spec selects the fitting into_node, and the node takes the name of the source
        // column. The same name is already in the spec as its column name.
        return vorla_client::into_node(s.spec, vorla_client::NodeName(s.name));
      },
      column);
}

bind::ClassDef<PySourceNode> PySourceNode::describe() {
  // These methods only read `source`, so they ask for no borrow, unlike those of the fork and
  // partition contexts.
  static const bind::MethodDef methods[] = {
      bind::method<&name>("name", "name($self)\n--\n\nThe source column's name.",
                          bind::Borrow::None),
      bind::method<&to_dict>("to_dict",
                             "to_dict($self)\n--\n\nThe source column as a dict: type, name, "
                             "data_type, data_view, then sql_projection or params.",
                             bind::Borrow::None),
  };
  static const PyType_Slot slots[] = {bind::slot<Py_tp_repr, &repr>()};
  return {"SourceNode",
          "A source column of a pipeline, made by sql_column() or http_column().",
          nullptr,
          methods,
          {},
          slots,
          nullptr,
          true};
}

bind::ClassDef<PySourceNodeSql> PySourceNodeSql::describe() {
  return SqlVariant::describe(
      "SourceNode_SqlNode",
      "SourceNode_SqlNode(_0)\n--\n\nA source column read through an SQL projection.",
      "The SqlValueNode payload.");
}

bind::ClassDef<PySourceNodeHttp> PySourceNodeHttp::describe() {
  return HttpVariant::describe(
      "SourceNode_HttpNode",
      "SourceNode_HttpNode(_0)\n--\n\nA source column read through HTTP request parameters.",
      "The HttpValueNode payload.");
}

// Opaque to Python, with neither maker nor properties. An object read from `_0` can be handed back
// to SourceNode_SqlNode, whose maker takes the value out again.
bind::ClassDef<PySqlValueNode> PySqlValueNode::describe() {
  return {"SqlValueNode", "The SQL settings of a source column."};
}
bind::ClassDef<PyHttpValueNode> PyHttpValueNode::describe() {
  return {"HttpValueNode", "The HTTP settings of a source column."};
}

void add_source_node_class(bind::Module& m) {
  PyObject* base = Class<PySourceNode>::type_object();
  const std::pair<const char*, PyObject*> variants[] = {
      {"SqlNode", Class<PySourceNodeSql>::type_object()},
      {"HttpNode", Class<PySourceNodeHttp>::type_object()}};
  // The parentheses in the format make a one-item tuple, which `__match_args__` has to be; a bare
  // "s" would give a str. With it, a pattern such as SourceNode.SqlNode(x) binds x to `_0`.
  Ref match_args = bind::check(Py_BuildValue("(s)", "_0"));
  for (const auto& [attribute, type] : variants) {
    bind::check(PyObject_SetAttrString(type, "__match_args__", match_args.get()));
    // Makes the variants reachable as SourceNode.SqlNode and SourceNode.HttpNode; just the base
    // class is added to the module here.
    bind::check(PyObject_SetAttrString(base, attribute, type));
  }
  m.add("SourceNode", base);
}

const bind::FunctionDef kSqlColumn = bind::function<&sql_column>(
    "sql_column",
    "sql_column(name, data_type, data_view, sql_projection)\n--\n\n"
    "A source column named name, of data_type, read from data_view by the SQL projection.");

const bind::FunctionDef kHttpColumn = bind::function<&http_column>(
    "http_column",
    "http_column(name, data_type, data_view, params)\n--\n\n"
    "A source column named name, of data_type, read from data_view with the request "
    "parameters of the dict params.");

}  // namespace vorla_rs
