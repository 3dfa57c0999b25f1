#include "vorla_rs/execute/answer.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "vorla_rs/json_values/convert.hpp"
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
// The text is made and read on the interpreter's side, and never reaches C,
// where it would be copied into a C layout (as long again as making it). The
// codec
// function over a cffi buffer on the bytes is the quickest of the ways to
// a str (PyUnicode_DecodeUTF8 takes three times as long, bytes.decode half
// as long again). `_pypyjson.loads` is the built-in reader that user code
// cannot replace; releases differ in whether it takes the error class as a
// second argument. The root object's "result" member is taken there too,
// as the document reading takes it, so that only the answer crosses back;
// `read(False)` gives the text's bytes back for the common road.
constexpr const char* kPlainTextReader = R"(
import _cffi_backend, _pypyjson
from codecs import utf_8_decode
ffi = _cffi_backend.FFI()
char_pointer = ffi.typeof("char *")
try:
    _pypyjson.loads("[1]", ValueError)
    extra = (ValueError,)
except TypeError:
    extra = ()

def prepare(address, size):
    text = utf_8_decode(ffi.buffer(ffi.cast(char_pointer, address), size), "strict", True)[0]
    def read(objects):
        if not objects:
            return text.encode()
        value = _pypyjson.loads(text, *extra)
        if type(value) is dict and "result" in value:
            return value["result"]
        return value
    return read
)";

// `prepare(address, size)` of the source above, or null where the
// interpreter lacks a piece of it.
PyObject* plain_text_reader() {
  static constinit FunctionFromSource prepare(kPlainTextReader, "prepare");
  return prepare.get();
}

// A body from this size on is checked on a thread of its own while the
// interpreter makes its text and reads it, which takes several times longer
// than the check; a smaller one is checked first, where starting a thread
// would cost more than the check.
constexpr std::size_t kCheckBesideFrom = std::size_t{128} << 10;

// The body's bytes, dropped by whichever of the check and the making of
// the text ends last with them, once the check found the text plain: the
// interpreter's text then holds everything the road needs, and the peak
// while the objects are made is lower by the body. A body that is not plain
// stays for the common road.
class SharedBody {
 public:
  explicit SharedBody(std::string& body) noexcept : body_(body) {}
  void checked(bool plain) noexcept {
    plain_.store(plain, std::memory_order_relaxed);
    done_with();
  }
  void done_with() noexcept {
    if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1 && plain_.load(std::memory_order_relaxed))
      std::string().swap(body_);
  }
  bool plain() const noexcept { return plain_.load(std::memory_order_relaxed); }

 private:
  std::string& body_;
  std::atomic<int> users_{2};
  std::atomic<bool> plain_{false};
};

// Clears a ValueError (a text the interpreter refuses), throws any other.
void clear_value_error() {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw bind::PythonError();
  PyErr_Clear();
}

// The answer of a body kept as text alone through the interpreter's reader,
// or null where the text is not plain (or the reader refuses it), the body
// then still in the response.
bind::Ref from_text(engine_client::ApiResponse& response) {
  std::string& body = response.data;
  SharedBody shared(body);
  bind::Ref answer;
  // `read` is null with the Python error set where the text is refused
  // (bytes that are not UTF-8, which the check refuses too), `answer` where
  // the text is not JSON to the interpreter's reader.
  bind::Ref read;
  const auto make = [&] {
    bind::Ref address = bind::check(PyLong_FromVoidPtr(body.data()));
    bind::Ref size = bind::to_py(body.size());
    read = bind::Ref::steal(
        PyObject_CallFunctionObjArgs(plain_text_reader(), address.get(), size.get(), nullptr));
    shared.done_with();
    if (read) answer = bind::Ref::steal(PyObject_CallOneArg(read.get(), Py_True));
  };
  if (body.size() >= kCheckBesideFrom) {
    std::jthread checker([&] { shared.checked(json::plain_json(body)); });
    make();
    checker.join();
  } else {
    shared.checked(json::plain_json(body));
    if (shared.plain()) make();
  }
  if (!shared.plain()) {
    // The common road names the fault of a text that is not JSON.
    if (!answer && PyErr_Occurred()) clear_value_error();
    return {};
  }
  if (answer) return answer;
  if (!read) throw bind::PythonError();
  // A text the reader refuses (which the check accepted) takes the common
  // road after all, from the text's bytes.
  clear_value_error();
  bind::Ref bytes = bind::check(PyObject_CallOneArg(read.get(), Py_False));
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &length) != 0) throw bind::PythonError();
  response.data.assign(data, static_cast<std::size_t>(length));
  return {};
}
#endif

vorla_base::Result<bind::Ref> json_to_python(engine_client::ApiResponse& response) {
  if (response.json_cell == nullptr) {
#if defined(PYPY_VERSION)
    if (bind::Ref made = from_text(response)) return made;
#endif
    vorla_base::Result<engine_client::ApiResponse> document = vorla_base::Error{};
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

vorla_base::Result<bind::Ref> to_python(engine_client::ApiResponse&& response) {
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
