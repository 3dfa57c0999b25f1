// PyPy's road of JSON answers (answer_road.hpp): the build gives this file
// to PyPy's modules only. On PyPy every object made through the C interface
// costs a proxy and a crossing; the interpreter's own json module makes the
// same objects from the text many times faster (plain_text_reader.py). It
// gives the same objects where the text is plain (json::plain_json): an
// integer beyond 64 bits (a float here, an int there) or -0 (-0.0 here, 0
// there) sends the answer down the common road. Such answers are kept as
// text and checked, never read into a document.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "vorla_client/json/document.hpp"
#include "vorla_rs/execute/answer_road.hpp"
#include "vorla_rs/python_source.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");

namespace {

namespace json = vorla_client::json;

// `prepare(address, size)` of plain_text_reader.py, or null where the
// interpreter lacks a piece of it.
PyObject* plain_text_reader() {
  static constinit FunctionFromSource prepare(python_sources::plain_text_reader, "prepare");
  return prepare.get();
}

// A body from this size on is checked on a thread of its own while the
// interpreter makes its text and reads it, which takes several times longer
// than the check; a smaller one is checked first, where starting a thread
// would cost more than the check.
constexpr std::size_t kCheckBesideFrom = std::size_t{128} << 10;

// The check of a body and the body's bytes, shared by the interpreter's
// maker of the text and, for a large body, a checking thread.
//
// The check is done by whichever of the two comes to it first: on a busy
// machine the thread may not run before the maker is done, which then
// checks at once instead of waiting for it.
//
// The bytes are dropped by the one that checked, once the text is made and
// the check found it plain: the text then holds everything the road needs,
// and the peak while the objects are made is lower by the body. On the
// checking thread, giving back the pages (about 4 ms for 63 MB) runs
// beside the interpreter's reader instead of before it. A body that is not
// plain stays for the common road.
class SharedBody {
 public:
  explicit SharedBody(std::string& body) noexcept : body_(body) {}

  // Checks the body unless the other side has taken the check; then drops
  // the bytes once the text is made (at once on the maker's side, which
  // made it before).
  void check_and_drop() noexcept {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
    plain_.store(json::plain_json(body_), std::memory_order_release);
    made_.wait(false, std::memory_order_acquire);
    if (plain()) std::string().swap(body_);
  }

  // For a small body, on the maker's side alone: the check before the
  // text is made, which then drops the bytes.
  void check_first() noexcept {
    first_ = true;
    plain_.store(json::plain_json(body_), std::memory_order_relaxed);
  }

  // The text is made, or failed to be made: the maker reads the body no
  // more. Called exactly once, also on an error.
  void text_made() noexcept {
    if (first_) {
      if (plain()) std::string().swap(body_);
      return;
    }
    made_.store(true, std::memory_order_release);
    made_.notify_one();
  }

  // After both sides are done.
  bool plain() const noexcept { return plain_.load(std::memory_order_acquire); }

 private:
  std::string& body_;
  bool first_ = false;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> plain_{false};
  std::atomic<bool> made_{false};
};

// Clears a ValueError (a text the interpreter refuses), throws any other.
void clear_value_error() {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw bind::PythonError();
  PyErr_Clear();
}

}  // namespace

// Through the interpreter's reader, where the text is plain and the reader
// takes it.
bind::Ref road::answer_from_text(engine_client::ApiResponse& response) {
  std::string& body = response.data;
  SharedBody shared(body);
  bind::Ref answer;
  // `read` is null with the Python error set where the text is refused
  // (bytes that are not UTF-8, which the check refuses too), `answer` where
  // the text is not JSON to the interpreter's reader.
  bind::Ref read;
  const auto make = [&] {
    {
      // A checking thread waits for this, whatever is thrown.
      struct Made {
        SharedBody& shared;
        ~Made() { shared.text_made(); }
      } made{shared};
      bind::Ref address = bind::check(PyLong_FromVoidPtr(body.data()));
      bind::Ref size = bind::to_py(body.size());
      read = bind::Ref::steal(
          PyObject_CallFunctionObjArgs(plain_text_reader(), address.get(), size.get(), nullptr));
    }
    if (read) answer = bind::Ref::steal(PyObject_CallOneArg(read.get(), Py_True));
  };
  if (body.size() >= kCheckBesideFrom) {
    std::jthread checker([&] { shared.check_and_drop(); });
    make();
    shared.check_and_drop();
    checker.join();
  } else {
    // A text that is not plain is never made.
    shared.check_first();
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

engine_client::JsonReading road::json_reading() {
  if (plain_text_reader() != nullptr) return engine_client::JsonReading::Text;
  return engine_client::JsonReading::Document;
}

}  // namespace vorla_rs
