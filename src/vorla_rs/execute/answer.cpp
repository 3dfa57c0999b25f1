#include "vorla_rs/execute/answer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vorla_rs/pipeline/value_convert.hpp"

namespace vorla_rs {
namespace {

namespace json = vorla_client::json;

#if defined(PYPY_VERSION)
// On PyPy every object made through the C interface costs a proxy and a
// crossing; the interpreter's own json module makes the same objects from
// the text many times faster. It gives the same objects where every number
// of the answer is an int within 64 signed bits or a float written as one:
// an integer beyond that range (a float here, an int there) or -0 (-0.0
// here, 0 there) sends the answer down the common road.
bool json_module_reads_alike(json::ValueRef answer) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const json::Cell* c = answer.cell();
  const json::Cell* const end = c + answer.span();
  for (; c != end; ++c) {
    const json::ValueRef v(c);
    switch (v.kind()) {
      case json::Kind::Unsigned:
        if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return false;
        break;
      case json::Kind::Double: {
        const double d = v.as_double();
        if (std::fabs(d) >= kTwoTo63 || (d == 0 && std::signbit(d))) return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// PyPy's built-in JSON reader `_pypyjson.loads` (which user code cannot
// replace), found on first use. Releases differ in whether it takes the
// error class as a second argument; the form that reads a sample is kept.
struct JsonModuleReader {
  bind::Forever loads;
  bool takes_error_class = false;
  bool missing = false;

  bind::Ref read(PyObject* text) const {
    return bind::Ref::steal(takes_error_class
                                ? PyObject_CallFunctionObjArgs(loads.get(), text, PyExc_ValueError, nullptr)
                                : PyObject_CallOneArg(loads.get(), text));
  }
};

const JsonModuleReader& json_module_reader() {
  static JsonModuleReader reader;
  if (reader.loads || reader.missing) return reader;
  bind::Ref module = bind::Ref::steal(PyImport_ImportModule("_pypyjson"));
  bind::Ref loads;
  if (module) loads = bind::Ref::steal(PyObject_GetAttrString(module.get(), "loads"));
  if (!loads) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError) && !PyErr_ExceptionMatches(PyExc_AttributeError))
      throw bind::PythonError();
    PyErr_Clear();
    reader.missing = true;
    return reader;
  }
  bind::Ref sample = bind::to_py("[1]");
  JsonModuleReader candidate;
  candidate.loads = bind::Forever(bind::Ref::borrow(loads.get()));
  for (const bool with_class : {true, false}) {
    candidate.takes_error_class = with_class;
    if (candidate.read(sample.get())) {
      if (!reader.loads) reader = candidate;
      return reader;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw bind::PythonError();
    PyErr_Clear();
  }
  reader.missing = true;
  return reader;
}

// The answer through that reader, or null when the common road must take
// it: no such reader, or a text it refuses that the document reader
// accepted. The document and the body's bytes are dropped while the objects
// are made (the peak would otherwise hold them too); the common road reads
// the text again.
bind::Ref through_json_module(engine_client::ApiResponse& response) {
  const JsonModuleReader& reader = json_module_reader();
  if (reader.missing) return {};
  const bool whole_body = response.json_cell == response.document.root().cell();
  bind::Ref text = bind::check(PyUnicode_DecodeUTF8(
      response.data.data(), static_cast<Py_ssize_t>(response.data.size()), nullptr));
  response.document = json::Document();
  std::string().swap(response.data);
  bind::Ref whole = reader.read(text.get());
  if (!whole) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw bind::PythonError();
    PyErr_Clear();
  } else if (whole_body) {
    return whole;
  } else if (PyDict_CheckExact(whole.get())) {
    // The root object's "result" member.
    if (PyObject* result = PyDict_GetItemString(whole.get(), "result")) return bind::Ref::borrow(result);
  }
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (bytes == nullptr) throw bind::PythonError();
  auto again = engine_client::json_answer(std::string(bytes, static_cast<std::size_t>(size)));
  if (!again) throw bind::Panic("JSON answer unreadable on a second reading: " + again.message());
  response = std::move(*again);
  return {};
}
#endif

bind::Ref json_to_python(engine_client::ApiResponse& response) {
#if defined(PYPY_VERSION)
  if (json_module_reads_alike(response.json())) {
    if (bind::Ref made = through_json_module(response)) return made;
  }
#else
  // Only the document is read from here on: the text goes first, which
  // lowers the peak while the objects are made.
  std::string().swap(response.data);
#endif
  return json_value_to_python(response.json());
}

}  // namespace

bind::Ref to_python(engine_client::ApiResponse&& response) {
  using Kind = engine_client::ApiResponse::Kind;
  switch (response.kind) {
    case Kind::Json:
      return json_to_python(response);
    case Kind::Text:
      return bind::check(PyUnicode_DecodeUTF8(response.data.data(),
                                              static_cast<Py_ssize_t>(response.data.size()), "replace"));
    case Kind::Bytes:
      break;
  }
  return bind::check(
      PyBytes_FromStringAndSize(response.data.data(), static_cast<Py_ssize_t>(response.data.size())));
}

}  // namespace vorla_rs
