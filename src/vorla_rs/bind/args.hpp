// The argument binder for METH_FASTCALL|METH_KEYWORDS entry points.
//
// Parameters come from the text signature at the head of the docstring, e.g.
// "limit($self, limit, offset=None)\n--\n\n...": every parameter is
// positional-or-keyword, a default makes it optional, and defaults are None,
// True, False, a number or a quoted text. The binder fills omitted
// parameters with their defaults, so a function only converts:
//
//   Ref limit(Self<PyTableBuilder> self, Args& args) {
//     auto n = args.get<std::uint32_t>(0);                  // "argument 'limit': ..."
//     auto offset = args.get<std::optional<std::int64_t>>(1);
//     ...
//   }
//
// Arity errors use CPython's own texts with the owner's name, e.g.
// "TableBuilder.limit() missing 1 required positional argument: 'limit'".
// The receiver is not counted.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_rs/bind/convert.hpp"

namespace vorla_rs::bind {

inline constexpr std::size_t kMaxParams = 16;

struct Param {
  std::string name;
  Forever interned;       // the name as an interned str, for fast keyword matching
  Forever default_value;  // null when required
};

struct Signature {
  std::string display;  // "TableBuilder.limit", "col"
  std::vector<Param> params;
  std::size_t required = 0;  // the first `required` params have no default

  // Parses "name(a, b=None)\n--\n\n..." (with a leading "$self, " for
  // methods). `display` names the callable in messages. Throws Panic on a
  // malformed signature: a programming error found at import.
  static Signature parse(std::string display, std::string_view doc);
};

// Inside a catch block: rethrows the current exception, a TypeError (C++ or
// exactly Python's) as TypeError "argument '{name}': {message}".
[[noreturn]] void rethrow_for_argument(std::string_view name);

// Bound arguments: one borrowed object per parameter, defaults filled in.
class Args {
 public:
  Args(const Signature& sig, PyObject* const* args, std::size_t nargs, PyObject* kwnames);
  Args(const Signature& sig, PyObject* args_tuple, PyObject* kwargs_dict);

  PyObject* operator[](std::size_t i) const noexcept { return values_[i]; }
  bool is_none(std::size_t i) const noexcept { return values_[i] == Py_None; }
  std::size_t size() const noexcept { return sig_->params.size(); }
  const std::string& name(std::size_t i) const noexcept { return sig_->params[i].name; }

  // Converts parameter i; a TypeError gets the prefix "argument '{name}': ",
  // other exceptions pass unchanged.
  template <class T>
  T get(std::size_t i) const {
    try {
      return From<T>::convert(values_[i]);
    } catch (...) {
      rethrow_for_argument(name(i));
    }
  }

 private:
  void keyword(PyObject* name, PyObject* value, std::size_t npositional);
  void finish(std::size_t npositional);

  const Signature* sig_;
  std::array<PyObject*, kMaxParams> values_{};
};

// Runs `f` and applies the argument rule of `rethrow_for_argument` to what it
// throws, for readers used outside `Args` (property setters: "value").
template <class F>
auto with_argument_name(std::string_view name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    rethrow_for_argument(name);
  }
}

}  // namespace vorla_rs::bind
