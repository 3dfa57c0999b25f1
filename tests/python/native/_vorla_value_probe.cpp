// Test-only module: the Python <-> JSON value conversion, seen through the
// compact JSON text and the kind of the converted value; and the Python
// source embedded in the module.
#include <cstddef>
#include <string>
#include <utility>

#include "probe_module.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/embedded_python.hpp"
#include "vorla_rs/json_values/convert.hpp"

using namespace vorla_rs::bind;
namespace json = vorla_client::json;

namespace {

const char* kind_name(json::Value::Kind kind) {
  switch (kind) {
    case json::Value::Kind::Null:
      return "null";
    case json::Value::Kind::Bool:
      return "bool";
    case json::Value::Kind::Unsigned:
      return "unsigned";
    case json::Value::Kind::Negative:
      return "negative";
    case json::Value::Kind::Double:
      return "double";
    case json::Value::Kind::String:
      return "string";
    case json::Value::Kind::Array:
      return "array";
    case json::Value::Kind::Object:
      return "object";
  }
  return "?";
}

// to_json(value) -> (kind of the JSON value, its compact text)
Ref to_json(Args& a) {
  json::Value v = vorla_rs::python_to_json_value(a[0]);
  Ref kind = to_py(kind_name(v.kind()));
  Ref text = to_py(json::to_compact_text(v));
  return check(PyTuple_Pack(2, kind.get(), text.get()));
}

// from_json(text) -> the Python value of the parsed document
Ref from_json(Args& a) {
  auto parsed = json::parse(a.get<std::string_view>(0));
  if (!parsed) throw ValueError(parsed.message());
  return vorla_rs::json_value_to_python(*parsed);
}

// from_document(text) -> the same through a flat document, as answers are made
Ref from_document(Args& a) {
  json::Document doc;
  if (auto read = doc.parse(a.get<std::string_view>(0)); !read) throw ValueError(read.message());
  return vorla_rs::json_value_to_python(doc.root());
}

// nested_arrays(depth) -> the Python value of `depth` arrays, one in the other
// (built natively: the text reader refuses deep documents itself)
Ref nested_arrays(Args& a) {
  json::Value v{json::Array{}};
  for (auto n = a.get<std::size_t>(0); n > 1; --n) {
    json::Array outer;
    outer.push_back(std::move(v));
    v = json::Value(std::move(outer));
  }
  return vorla_rs::json_value_to_python(v);
}

// python_sources() -> {path below src/vorla_rs/: text} of every embedded .py file
Ref python_sources(Args&) {
  Ref out = check(PyDict_New());
  for (const vorla_rs::PythonSource* source : vorla_rs::python_sources::all())
    check(PyDict_SetItem(out.get(), to_py(source->path).get(), to_py(source->text).get()));
  return out;
}

const FunctionDef kToJson = function<&to_json>(
    "to_json", "to_json(value)\n--\n\nThe kind and compact text of the converted value.");
const FunctionDef kFromJson = function<&from_json>(
    "from_json", "from_json(text)\n--\n\nThe Python value of a JSON text.");
const FunctionDef kFromDocument = function<&from_document>(
    "from_document", "from_document(text)\n--\n\nThe Python value of a JSON text read as a document.");
const FunctionDef kPythonSources = function<&python_sources>(
    "python_sources", "python_sources()\n--\n\nThe text of every embedded .py file, by its path.");
const FunctionDef kNestedArrays = function<&nested_arrays>(
    "nested_arrays", "nested_arrays(depth)\n--\n\nNested empty arrays as Python lists.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_value_probe", "Value conversion probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_value_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kToJson);
    mod.add(kFromJson);
    mod.add(kFromDocument);
    mod.add(kNestedArrays);
    mod.add(kPythonSources);
    mod.add("MAX_DEPTH", to_py(vorla_rs::kMaxJsonDepth).get());
  });
}
