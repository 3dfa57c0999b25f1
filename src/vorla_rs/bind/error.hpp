// C++ errors that become Python exceptions at every entry point.
//
//   throw bind::ValueError("Unknown datatype");      // -> ValueError
//   Ref r = check(PyObject_GetAttrString(o, "x"));    // failure -> PythonError
//   return guard([&] { return work().release(); }, nullptr);  // in a C entry point
//
// `guard` runs a callable and turns whatever it throws into the pending
// Python exception: a typed `Error` into its exception class, `PythonError`
// back into the exception it captured, `std::bad_alloc` and
// `std::length_error` into MemoryError, a `std::runtime_error` (what the
// platform or a library reports: `std::system_error`, I/O and parser
// failures) into RuntimeError with its text, and anything else into the panic
// exception (a BaseException subclass, so that `except Exception` does not
// swallow an internal fault). Nothing escapes into the interpreter.
//
// One thing passes on purpose: the forced unwind that ends a thread
// (pthread_exit; CPython ends a daemon thread that wants the interpreter lock
// back while the interpreter finalises). It must run through our frames
// untouched, so no frame on a path that may release or take the lock is
// `noexcept` (entry points, `guard`, the lock guards, the log sink), and every
// catch-all lets it pass:
//
//   try { ... } VORLA_PASS_FORCED_UNWIND catch (...) { ... }
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
// Swallowing it aborts the process ("exception not rethrown").
#define VORLA_PASS_FORCED_UNWIND \
  catch (abi::__forced_unwind&) { \
    throw;                         \
  }
#else
// Other runtimes end threads without unwinding through C++ catch blocks.
#define VORLA_PASS_FORCED_UNWIND
#endif

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "vorla_rs/bind/ref.hpp"

namespace vorla_rs::bind {

// A Python exception class and its message.
class Error : public std::exception {
 public:
  Error(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  PyObject* type() const noexcept { return type_; }

 private:
  PyObject* type_;  // a built-in exception class, never released
  std::string message_;
};

#define VORLA_BIND_ERROR(Name)                                                      \
  struct Name : Error {                                                             \
    explicit Name(std::string message) : Error(PyExc_##Name, std::move(message)) {} \
  };
VORLA_BIND_ERROR(TypeError)
VORLA_BIND_ERROR(ValueError)
VORLA_BIND_ERROR(RuntimeError)
VORLA_BIND_ERROR(IndexError)
VORLA_BIND_ERROR(OverflowError)
VORLA_BIND_ERROR(AttributeError)
VORLA_BIND_ERROR(KeyError)
VORLA_BIND_ERROR(ImportError)
#undef VORLA_BIND_ERROR

// An internal fault that must reach Python as the panic exception.
struct Panic : std::exception {
  explicit Panic(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

// The Python exception that was pending when this was thrown (taken out of
// the interpreter, so that unwinding runs with no exception set).
class PythonError : public std::exception {
 public:
  PythonError();  // fetches the pending exception (SystemError if none)
  const char* what() const noexcept override { return "Python exception"; }
  // The exception's class is exactly `type` (subclasses do not count).
  bool is_exactly(PyObject* type) const noexcept;
  // str() of the exception value.
  std::string text() const;
  // Makes the exception pending again; this object must not be restored twice.
  void restore() const noexcept;
  // Throws a new exception of `type` with `message`, raised from this one
  // (its `__cause__`), so the original and its traceback stay visible.
  [[noreturn]] void rethrow_as(PyObject* type, const std::string& message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Discards the pending exception where a failed lookup only means "absent",
// but throws `PythonError` for those that must stop the call whatever it was
// doing: KeyboardInterrupt, SystemExit (anything that is not an Exception)
// and MemoryError.
void discard_ordinary_error();

// The panic exception class (created on first use, never a module attribute).
PyObject* panic_type();

// Sets the pending Python exception from the C++ exception being handled.
// Call only inside a catch block.
void set_error_from_current_exception() noexcept;

// Runs `f` and returns its result, or `on_error` with a Python exception set.
// Not noexcept: a forced unwind passes through.
template <class F, class R>
R guard(F&& f, R on_error) {
  try {
    return std::forward<F>(f)();
  }
  VORLA_PASS_FORCED_UNWIND
  catch (...) {
    set_error_from_current_exception();
    return on_error;
  }
}

// The name of an object's type as conversion messages show it (its
// __qualname__, e.g. "int", "TableBuilder").
std::string type_name(PyObject* obj);

}  // namespace vorla_rs::bind
