// PyPy's road of the value conversion (convert_road.hpp): the build gives
// this file to PyPy's modules only. On PyPy every object that crosses into C
// costs a proxy and a crossing, so large dicts cross as one text instead.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "vorla_rs/json_values/convert_road.hpp"
#include "vorla_rs/json_values/document_to_python.hpp"
#include "vorla_rs/python_source.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");

namespace {

namespace json = vorla_client::json;
using bind::Ref;

struct Pieces {
  static Ref text(std::string_view s) {
    return bind::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  }

  // PyPy's lists take no empty slots; appending costs no more there.
  template <class Make>
  static Ref list(std::size_t size, Make make) {
    Ref out = bind::check(PyList_New(0));
    for (std::size_t i = 0; i < size; ++i) {
      Ref item = make();
      bind::check(PyList_Append(out.get(), item.get()));
    }
    return out;
  }
};

}  // namespace

bool road::has_time_zone(PyObject* datetime) {
  Ref tz = bind::check(PyObject_GetAttrString(datetime, "tzinfo"));
  return tz.get() != Py_None;
}

// An exact dict of plain values is written as JSON text by plain_writer.py
// and read back here as a document: one crossing for the whole dict. Small
// dicts cross faster object by object than the text's fixed costs.
std::optional<std::vector<json::Member>> road::dict_members(PyObject* dict) {
  constexpr Py_ssize_t kThroughTextFrom = 64;
  static constinit FunctionFromSource write(python_sources::plain_writer, "write");
  if (!PyDict_CheckExact(dict) || PyDict_Size(dict) < kThroughTextFrom || write.get() == nullptr)
    return std::nullopt;
  Ref text = bind::check(PyObject_CallOneArg(write.get(), dict));
  if (text.get() == Py_None) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) throw bind::PythonError();
  json::Document doc;
  {
    // Large texts are read with the lock released (`text`, held above,
    // keeps the bytes).
    std::optional<bind::ReleaseGil> unlocked;
    if (size >= (Py_ssize_t{1} << 16)) unlocked.emplace();
    if (!doc.parse(std::string_view(data, static_cast<std::size_t>(size)))) return std::nullopt;
  }
  return json::to_members(doc.root());
}

Ref road::document_to_python(json::ValueRef value) {
  return json_values::walk_document<Pieces>(value);
}

}  // namespace vorla_rs
