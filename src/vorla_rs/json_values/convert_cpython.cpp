// CPython's road of the value conversion (convert_road.hpp): the build gives
// this file to CPython's modules only.
#include "vorla_rs/json_values/convert_road.hpp"

#include <datetime.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "vorla_rs/json_values/document_to_python.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::CPython, "CPython's road only");

namespace {

namespace json = vorla_client::json;
using bind::Ref;

bool is_ascii(std::string_view s) noexcept {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    seen |= word;
  }
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

struct Pieces {
  // The document's strings are valid UTF-8 (the reader checks them). Pure
  // ASCII, the common case, is copied straight into a new str; everything
  // else goes through the interpreter's UTF-8 decoder.
  static Ref text(std::string_view s) {
    if (is_ascii(s)) {
      Ref str = bind::check(PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127));
      std::memcpy(PyUnicode_1BYTE_DATA(str.get()), s.data(), s.size());
      return str;
    }
    return bind::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  }

  // Filled slot by slot: a list released half-made holds nulls in the rest,
  // which its deallocation skips.
  template <class Make>
  static Ref list(std::size_t size, Make make) {
    Ref out = bind::check(PyList_New(static_cast<Py_ssize_t>(size)));
    for (std::size_t i = 0; i < size; ++i)
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), make().release());
    return out;
  }
};

// Automatic collection paused while a large answer is made: the new
// containers cannot form cycles, yet each collection they trigger would walk
// all of them again. The collector's former state is restored on every exit.
class CollectionPause {
 public:
  CollectionPause() noexcept {
#if PY_VERSION_HEX >= 0x030A0000
    was_enabled_ = PyGC_Disable() == 1;
#endif
  }
  ~CollectionPause() {
#if PY_VERSION_HEX >= 0x030A0000
    if (was_enabled_) PyGC_Enable();
#endif
  }
  CollectionPause(const CollectionPause&) = delete;
  CollectionPause& operator=(const CollectionPause&) = delete;

 private:
  [[maybe_unused]] bool was_enabled_ = false;
};

}  // namespace

bool road::has_time_zone(PyObject* datetime) {
#if PY_VERSION_HEX >= 0x030A0000
  return PyDateTime_DATE_GET_TZINFO(datetime) != Py_None;
#else
  Ref tz = bind::check(PyObject_GetAttrString(datetime, "tzinfo"));
  return tz.get() != Py_None;
#endif
}

std::optional<std::vector<json::Member>> road::dict_members(PyObject*) {
  return std::nullopt;
}

Ref road::document_to_python(json::ValueRef value) {
  // Small answers are not worth touching the collector for.
  constexpr std::size_t kPauseFrom = 4096;  // cells
  std::optional<CollectionPause> pause;
  if (value.span() >= kPauseFrom) pause.emplace();
  return json_values::walk_document<Pieces>(value);
}

}  // namespace vorla_rs
