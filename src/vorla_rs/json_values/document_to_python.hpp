// A flat document's value (an engine answer) as Python objects, in one pass
// over its cells: the walk common to both interpreters, given the pieces in
// which they differ by each road (convert_cpython.cpp, convert_pypy.cpp):
//
//   struct Pieces {
//     static bind::Ref text(std::string_view utf8);      // a new str
//     template <class Make>                              // a new list of
//     static bind::Ref list(std::size_t size, Make make);  // make()'s values
//   };
//   bind::Ref answer = walk_document<Pieces>(doc.root());
//
// Also the helpers the common conversion shares with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "vorla_client/json/document.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/json_values/convert.hpp"

namespace vorla_rs::json_values {

[[noreturn]] inline void too_deep() {
  throw bind::Error(PyExc_RecursionError, "JSON value nested deeper than " +
                                              std::to_string(kMaxJsonDepth) +
                                              " levels (or containing itself)");
}

// Above the signed 64-bit range, the nearest float.
inline bind::Ref unsigned_to_python(std::uint64_t u) {
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return bind::check(PyFloat_FromDouble(static_cast<double>(u)));
  return bind::check(PyLong_FromLongLong(static_cast<long long>(u)));
}

// Member names repeat from record to record: the str made for a short name
// is kept with its bytes and handed out again, which saves making, hashing
// and storing the same key over and over. A slot is only reused when its
// bytes equal the name's, and a clash replaces it, so a name never gets
// another name's str.
template <class Pieces>
class NameCache {
 public:
  bind::Ref get(std::string_view name) {
    if (name.size() > kLongest) return Pieces::text(name);
    if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
    Slot& slot = slots_[slot_of(name)];
    if (slot.str && slot.length == name.size() &&
        std::memcmp(slot.bytes, name.data(), name.size()) == 0) {
      return bind::Ref::borrow(slot.str.get());
    }
    bind::Ref str = Pieces::text(name);
    slot.str = bind::Ref::borrow(str.get());
    slot.length = name.size();
    std::memcpy(slot.bytes, name.data(), name.size());
    return str;
  }

 private:
  static constexpr std::size_t kSlots = 512;  // a power of two
  static constexpr std::size_t kLongest = 64;
  struct Slot {
    bind::Ref str;
    std::size_t length = 0;
    char bytes[kLongest];
  };

  // Names come from a document, whose arena allows the hash's loads.
  static std::size_t slot_of(std::string_view s) noexcept {
    return static_cast<std::size_t>(vorla_client::json::name_hash(s)) & (kSlots - 1);
  }

  std::unique_ptr<Slot[]> slots_;
};

// The cells lie in document order: each value is made where its cell is
// read, each container at its final size, and the cursor moves past what
// was made.
template <class Pieces>
class DocumentToPython {
 public:
  bind::Ref value(const vorla_client::json::Cell*& c, std::size_t depth) {
    namespace json = vorla_client::json;
    const json::ValueRef v(c++);
    switch (v.kind()) {
      case json::Kind::Null:
        return bind::Ref::borrow(Py_None);
      case json::Kind::Bool:
        return bind::Ref::borrow(v.as_bool() ? Py_True : Py_False);
      case json::Kind::Unsigned:
        return unsigned_to_python(v.as_unsigned());
      case json::Kind::Negative:
        return bind::check(PyLong_FromLongLong(static_cast<long long>(v.as_negative())));
      case json::Kind::Double:
        return bind::check(PyFloat_FromDouble(v.as_double()));
      case json::Kind::String:
        return Pieces::text(v.as_string());
      case json::Kind::Array:
        if (depth >= kMaxJsonDepth) too_deep();
        return Pieces::list(v.size(), [&] { return value(c, depth + 1); });
      case json::Kind::Object:
        if (depth >= kMaxJsonDepth) too_deep();
        return dict(c, v.size(), depth + 1);
    }
    throw bind::Panic("unknown JSON value kind");
  }

 private:
  // The document already holds each name once (a repeated one took the
  // last value in the first place), so every item is a new key.
  bind::Ref dict(const vorla_client::json::Cell*& c, std::size_t size, std::size_t depth) {
    bind::Ref out = bind::check(PyDict_New());
    for (std::size_t i = 0; i < size; ++i) {
      bind::Ref key = names_.get(vorla_client::json::ValueRef(c++).as_string());
      bind::Ref item = value(c, depth);
      bind::check(PyDict_SetItem(out.get(), key.get(), item.get()));
    }
    return out;
  }

  NameCache<Pieces> names_;
};

template <class Pieces>
bind::Ref walk_document(vorla_client::json::ValueRef value) {
  const vorla_client::json::Cell* cursor = value.cell();
  return DocumentToPython<Pieces>().value(cursor, 0);
}

}  // namespace vorla_rs::json_values
