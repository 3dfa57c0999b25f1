/*
 * Carries failures across the boundary between Python and C++ in both directions. A failed C API
 * call becomes a `PythonError`, which takes the pending exception out of the interpreter while the
 * stack unwinds; at the entry point `set_error_from_current_exception` puts it back, or builds a
 * Python exception from another C++ one. These functions touch interpreter state, so the calling
 * thread must hold the interpreter lock.
 */
#include "vorla_rs/bind/error.hpp"

#include <new>
#include <stdexcept>

namespace vorla_rs::bind {

void throw_python_error() {
  throw PythonError();
}

Ref none() {
  return Ref::borrow(Py_None);
}
Ref to_py(bool v) {
  return Ref::borrow(v ? Py_True : Py_False);
}
Ref to_py(long long v) {
  return check(PyLong_FromLongLong(v));
}
Ref to_py(unsigned long long v) {
  return check(PyLong_FromUnsignedLongLong(v));
}
Ref to_py(double v) {
  return check(PyFloat_FromDouble(v));
}
Ref to_py(std::string_view text) {
  return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Held through a shared_ptr, so copying a `PythonError` shares these references instead of taking
// new ones.
struct PythonError::State {
  Ref type, value, traceback;
};

PythonError::PythonError() : state_(std::make_shared<State>()) {
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  if (t == nullptr) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    PyErr_Fetch(&t, &v, &tb);
  }
  // A fetched value may still be null or a bare message. Normalising makes it an exception
  // instance, which `text` and the cause in `rethrow_as` rely on.
  PyErr_NormalizeException(&t, &v, &tb);
  state_->type = Ref::steal(t);
  state_->value = Ref::steal(v);
  state_->traceback = Ref::steal(tb);
}

bool PythonError::is_exactly(PyObject* type) const noexcept {
  return state_->type.get() == type;
}

// Runs the exception's own `__str__`, which may itself fail; that second error is dropped and the
// text is empty.
std::string PythonError::text() const {
  Ref s = Ref::steal(state_->value ? PyObject_Str(state_->value.get()) : nullptr);
  Py_ssize_t n = 0;
  const char* u = s ? PyUnicode_AsUTF8AndSize(s.get(), &n) : nullptr;
  if (u == nullptr) {
    PyErr_Clear();
    return {};
  }
  return std::string(u, static_cast<std::size_t>(n));
}

void PythonError::restore() const noexcept {
  // PyErr_Restore takes over the references it is given, so it gets new ones and the state keeps
  // its own. The traceback may be null, hence the X forms.
  PyErr_Restore(Py_XNewRef(state_->type.get()), Py_XNewRef(state_->value.get()),
                Py_XNewRef(state_->traceback.get()));
}

namespace {

Forever panic_class;

void set_message(PyObject* type, const std::string& message) noexcept {
  // "replace": a message never fails to become a str.
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // MemoryError is set
  PyErr_SetObject(type, text.get());
}

}  // namespace

void PythonError::rethrow_as(PyObject* type, const std::string& message) const {
  set_message(type, message);
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  // If making the message or the instance failed, another exception such as MemoryError is pending
  // here; it goes out as it is, without a cause.
  if (v != nullptr && t == type && state_->value) {
    PyObject* cause = state_->value.get();
    // The traceback was held apart while the exception was out of the
    // interpreter; the cause carries it from here on.
    if (state_->traceback && PyException_SetTraceback(cause, state_->traceback.get()) < 0)
      PyErr_Clear();
    // Both setters take over a reference, so each needs one of its own.
    PyException_SetContext(v, Py_NewRef(cause));
    PyException_SetCause(v, Py_NewRef(cause));
  }
  // Made pending only for a moment: the `PythonError` constructor on the next line fetches it
  // again.
  PyErr_Restore(t, v, tb);
  throw PythonError();
}

PyObject* panic_type() {
  if (!panic_class) {
    PyObject* t = PyErr_NewExceptionWithDoc("_vorla_rs.PanicException",
                                            "An internal fault of the native library. Derives from "
                                            "BaseException: it is not meant to be caught.",
                                            PyExc_BaseException, nullptr);
    if (t == nullptr) {
      // Falls back to SystemError so that the fault is still reported; `panic_class` stays empty
      // and a later call tries again.
      PyErr_Clear();
      return PyExc_SystemError;
    }
    panic_class = Forever(Ref::steal(t));
  }
  return panic_class.get();
}

// Rethrows the active exception to sort it by type. The handler for std::exception must stay below
// the more specific ones, which derive from it. A std::out_of_range, being a logic_error, gets
// past the runtime_error handler and ends as a panic.
void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError& e) {
    e.restore();
  } catch (const Error& e) {
    set_message(e.type(), e.message());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A size beyond what a container can hold: memory all the same.
    PyErr_NoMemory();
  } catch (const Panic& e) {
    set_message(panic_type(), e.message);
  } catch (const std::runtime_error& e) {
    // What the platform or a library reports at run time (std::system_error,
    // an I/O failure, a parser's error) is a failure of the call, not a
    // fault of this library.
    set_message(PyExc_RuntimeError, e.what());
  } catch (const std::exception& e) {
    set_message(panic_type(), e.what());
  } catch (...) {
    set_message(panic_type(), "unknown internal error");
  }
}

std::string type_name(PyObject* obj) {
  Ref name =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  Py_ssize_t n = 0;
  const char* u =
      name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &n) : nullptr;
  if (u == nullptr) {
    PyErr_Clear();
    // `tp_name` needs no attribute lookup, but may carry a module prefix that `__qualname__`
    // lacks.
    return Py_TYPE(obj)->tp_name;
  }
  return std::string(u, static_cast<std::size_t>(n));
}

void discard_ordinary_error() {
  // MemoryError is itself a subclass of Exception, so it needs its own test. An AttributeError
  // matches only the first class and is cleared below.
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
    throw PythonError();
  PyErr_Clear();
}

}  // namespace vorla_rs::bind
