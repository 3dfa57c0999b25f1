#include "vorla_rs/execute/answer.hpp"

#include <cstddef>
#include <string>
#include <thread>

#include "vorla_rs/pipeline/value_convert.hpp"
#include "vorla_rs/python_source.hpp"

namespace vorla_rs {
namespace {

namespace json = vorla_client::json;

#if defined(PYPY_VERSION)
// On PyPy every object made through the C interface costs a proxy and a
// crossing; the interpreter's own json module makes the same objects from
// the text many times faster. It gives the same objects where the text is
// plain (json::plain_json): an integer beyond 64 bits (a float here, an int
// there) or -0 (-0.0 here, 0 there) sends the answer down the common road.
// Such answers are kept as text and checked, never read into a document.
//
// The text is made and read on the interpreter's side: a str that reaches C
// is copied into a C layout (as long again as making it), and
// PyUnicode_DecodeUTF8 takes twice as long as str() of a cffi buffer over
// the bytes. `_pypyjson.loads` is the built-in reader that user code cannot
// replace; releases differ in whether it takes the error class as a second
// argument.
constexpr const char* kPlainTextReader = R"(
import _cffi_backend, _pypyjson
ffi = _cffi_backend.FFI()
char_pointer = ffi.typeof("char *")
try:
    _pypyjson.loads("[1]", ValueError)
    extra = (ValueError,)
except TypeError:
    extra = ()

def prepare(address, size):
    text = str(ffi.buffer(ffi.cast(char_pointer, address), size), "utf-8")
    def read(objects):
        return _pypyjson.loads(text, *extra) if objects else text.encode()
    return read
)";

// `prepare(address, size)` of the source above, or null where the
// interpreter lacks a piece of it.
PyObject* plain_text_reader() {
  static constinit FunctionFromSource prepare(kPlainTextReader, "prepare");
  return prepare.get();
}

// The text of a body from this size on is checked on a thread of its own
// while the interpreter's text is made from the same bytes, which takes
// longer than the check; smaller ones are checked first.
constexpr std::size_t kCheckBesideFrom = std::size_t{1} << 20;

// The answer of a body kept as text alone through the interpreter's reader,
// or null where the text is not plain (or the reader refuses it), the body
// then still in the response. The body's bytes are dropped once the
// interpreter's text holds them.
bind::Ref from_text(engine_client::ApiResponse& response) {
  const std::string& body = response.data;
  // Null with the Python error set where the text is refused (bytes that
  // are not UTF-8, which the check refuses too).
  const auto prepare = [&] {
    bind::Ref address = bind::check(PyLong_FromVoidPtr(const_cast<char*>(body.data())));
    bind::Ref size = bind::to_py(body.size());
    return bind::Ref::steal(
        PyObject_CallFunctionObjArgs(plain_text_reader(), address.get(), size.get(), nullptr));
  };
  bool plain = false;
  bind::Ref read;
  if (body.size() >= kCheckBesideFrom) {
    std::jthread checker([&] { plain = json::plain_json(body); });
    read = prepare();
  } else if ((plain = json::plain_json(body))) {
    read = prepare();
  }
  if (!plain) {
    // The common road names the fault of a text that is not JSON.
    if (!read && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw bind::PythonError();
      PyErr_Clear();
    }
    return {};
  }
  if (!read) throw bind::PythonError();
  std::string().swap(response.data);
  if (bind::Ref whole = bind::Ref::steal(PyObject_CallOneArg(read.get(), Py_True))) {
    // The root object's "result" member, as the document reading takes it.
    if (PyDict_Check(whole.get())) {
      PyObject* result = PyDict_GetItemString(whole.get(), "result");  // borrowed
      if (result != nullptr) return bind::Ref::borrow(result);
    }
    return whole;
  }
  // A text the reader refuses (which the check accepted) takes the common
  // road after all.
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw bind::PythonError();
  PyErr_Clear();
  bind::Ref bytes = bind::check(PyObject_CallOneArg(read.get(), Py_False));
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &length) != 0) throw bind::PythonError();
  response.data.assign(data, static_cast<std::size_t>(length));
  return {};
}
#endif

vorla_client::Result<bind::Ref> json_to_python(engine_client::ApiResponse& response) {
  if (response.json_cell == nullptr) {
#if defined(PYPY_VERSION)
    if (bind::Ref made = from_text(response)) return made;
#endif
    vorla_client::Result<engine_client::ApiResponse> document = vorla_client::Error{};
    {
      bind::ReleaseGil unlocked;
      document = engine_client::json_answer(std::move(response.data));
    }
    if (!document) return std::move(document).error();
    response = std::move(*document);
  }
  // Only the document is read from here on: the text goes first, which
  // lowers the peak while the objects are made.
  std::string().swap(response.data);
  return json_value_to_python(response.json());
}

}  // namespace

engine_client::JsonReading json_reading() {
#if defined(PYPY_VERSION)
  if (plain_text_reader() != nullptr) return engine_client::JsonReading::Text;
#endif
  return engine_client::JsonReading::Document;
}

vorla_client::Result<bind::Ref> to_python(engine_client::ApiResponse&& response) {
  using Kind = engine_client::ApiResponse::Kind;
  switch (response.kind) {
    case Kind::Json:
      return json_to_python(response);
    case Kind::Text:
      // UTF-8 left unchecked on the way here (Utf8Check::ByCaller): the
      // interpreter's reader replaces each maximal ill-formed part with one
      // U+FFFD, as the Encoding Standard does.
      return bind::check(PyUnicode_DecodeUTF8(response.data.data(),
                                              static_cast<Py_ssize_t>(response.data.size()), "replace"));
    case Kind::Bytes:
      break;
  }
  return bind::check(
      PyBytes_FromStringAndSize(response.data.data(), static_cast<Py_ssize_t>(response.data.size())));
}

}  // namespace vorla_rs
