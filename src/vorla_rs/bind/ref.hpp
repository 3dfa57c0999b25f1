// Owning references to Python objects.
//
//   Ref list = check(PyList_New(0));        // new reference, or throw PythonError
//   Ref item = Ref::borrow(PyTuple_GET_ITEM(t, 0));  // incref a borrowed one
//   return list;                            // moved out; decref on destruction otherwise
//
// `Ref` is move-only and decrefs on destruction, so it must only be destroyed
// with the interpreter lock held. Objects kept for the life of the process
// (type objects, parameter defaults) are never released: hold them in
// `Forever`, which has no destructor and documents that intent.
#pragma once

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs::bind {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(Ref&& other) noexcept : p_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference (may be null).
  static Ref steal(PyObject* o) noexcept { return Ref(o); }
  // Adds a reference to a borrowed object (may be null).
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Ref(o);
  }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(PyObject* new_ref = nullptr) noexcept { Py_XDECREF(std::exchange(p_, new_ref)); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

// A reference held until the process ends: never decref'd, so it is safe in
// statics that outlive the interpreter.
class Forever {
 public:
  constexpr Forever() noexcept = default;
  explicit Forever(Ref r) noexcept : p_(r.release()) {}
  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Storage for a static whose destructor must never run (it may be used by
// threads still running while the process exits).
template <class T>
class NoDestroy {
 public:
  template <class... A>
  explicit NoDestroy(A&&... a) {
    ::new (static_cast<void*>(buf_)) T(std::forward<A>(a)...);
  }
  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(buf_)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char buf_[sizeof(T)];
};

// Throws PythonError when a C-API call reported failure. Inline: they wrap
// nearly every call on the hot paths (conversions, answers).
[[noreturn]] void throw_python_error();
inline Ref check(PyObject* new_ref) {
  if (new_ref == nullptr) [[unlikely]]
    throw_python_error();
  return Ref::steal(new_ref);
}
inline void check(int rc) {
  if (rc < 0) [[unlikely]]
    throw_python_error();
}

// Python values from C++ values (new references; throw PythonError on failure).
Ref none();
Ref to_py(bool v);
Ref to_py(long long v);
Ref to_py(unsigned long long v);
Ref to_py(double v);
Ref to_py(std::string_view text);
inline Ref to_py(const char* text) {
  return to_py(std::string_view(text));
}
inline Ref to_py(const std::string& text) {
  return to_py(std::string_view(text));
}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Ref to_py(I v) {
  if constexpr (std::is_signed_v<I>)
    return to_py(static_cast<long long>(v));
  else
    return to_py(static_cast<unsigned long long>(v));
}
template <class T>
Ref to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}

}  // namespace vorla_rs::bind
