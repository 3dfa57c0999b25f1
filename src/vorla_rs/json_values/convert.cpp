#include "vorla_rs/json_values/convert.hpp"

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_rs/python_source.hpp"

namespace vorla_rs {
namespace {

namespace json = vorla_client::json;
using bind::Ref;

[[noreturn]] void too_deep() {
  throw bind::Error(PyExc_RecursionError, "JSON value nested deeper than " +
                                              std::to_string(kMaxJsonDepth) +
                                              " levels (or containing itself)");
}

// `datetime.datetime` and `datetime.date`, from the interpreter's datetime
// C interface on first use and kept for the process in statics (a module
// attribute would be lost in PyPy's re-import copies). A racing first use
// (the import may release the lock) stores the same classes.
struct DateClasses {
  PyObject* datetime;
  PyObject* date;
};

DateClasses date_classes() {
  static bind::Forever datetime_class;
  static bind::Forever date_class;
  if (!date_class) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw bind::PythonError();
    Ref dt = Ref::borrow(reinterpret_cast<PyObject*>(PyDateTimeAPI->DateTimeType));
    Ref d = Ref::borrow(reinterpret_cast<PyObject*>(PyDateTimeAPI->DateType));
    if (!date_class) {
      datetime_class = bind::Forever(std::move(dt));
      date_class = bind::Forever(std::move(d));
    }
  }
  return {datetime_class.get(), date_class.get()};
}

bool has_time_zone(PyObject* datetime) {
#if !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030A0000
  return PyDateTime_DATE_GET_TZINFO(datetime) != Py_None;
#else
  Ref tz = bind::check(PyObject_GetAttrString(datetime, "tzinfo"));
  return tz.get() != Py_None;
#endif
}

void append_digits(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

// The texts the built-in methods give, made here for the exact built-in
// classes, where no override can exist: strftime("%Y-%m-%d") of a date with
// a four-digit year (the C library writes shorter years differently per
// platform) and isoformat() of a datetime without a time zone. Anything
// else (nullopt) calls the method.
std::optional<std::string> builtin_date_text(PyObject* obj, const DateClasses& classes) {
  const bool is_date = Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(classes.date);
  if (!is_date && Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(classes.datetime))
    return std::nullopt;
  const int year = PyDateTime_GET_YEAR(obj);
  if (is_date && year < 1000) return std::nullopt;
  if (!is_date && has_time_zone(obj)) return std::nullopt;
  std::string out;
  append_digits(out, year, 4);
  out += '-';
  append_digits(out, PyDateTime_GET_MONTH(obj), 2);
  out += '-';
  append_digits(out, PyDateTime_GET_DAY(obj), 2);
  if (is_date) return out;
  out += 'T';
  append_digits(out, PyDateTime_DATE_GET_HOUR(obj), 2);
  out += ':';
  append_digits(out, PyDateTime_DATE_GET_MINUTE(obj), 2);
  out += ':';
  append_digits(out, PyDateTime_DATE_GET_SECOND(obj), 2);
  if (const int us = PyDateTime_DATE_GET_MICROSECOND(obj)) {
    out += '.';
    append_digits(out, us, 6);
  }
  return out;
}

bool is_instance(PyObject* obj, PyObject* cls) {
  int r = PyObject_IsInstance(obj, cls);
  if (r < 0) throw bind::PythonError();
  return r != 0;
}

// The str returned by obj.name(*args), taken as text (the kit's TypeError
// when it is not a str).
template <class... A>
json::Value call_for_text(PyObject* obj, const char* name, A*... args) {
  Ref method = bind::check(PyObject_GetAttrString(obj, name));
  Ref result = bind::check(PyObject_CallFunctionObjArgs(method.get(), args..., nullptr));
  return json::Value(std::string(bind::From<std::string_view>::convert(result.get())));
}

json::Value from_int(PyObject* obj) {
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) throw bind::PythonError();  // the interpreter's OverflowError
  return json::Value(static_cast<std::int64_t>(v));
}

json::Value from_float(double d) {
  if (!std::isfinite(d)) throw bind::ValueError("Invalid float value for JSON");
  return json::Value(d);
}

json::Value from_str(PyObject* obj) {
  return json::Value(std::string(bind::From<std::string_view>::convert(obj)));
}

json::Value convert(PyObject* obj, std::size_t depth);

// Elements by position from the list's own storage, the length read again
// for each one: converting an element may run code that changes the list.
json::Value from_list(PyObject* list, std::size_t depth) {
  json::Array out;
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    out.push_back(convert(item.get(), depth));
  }
  return json::Value(std::move(out));
}

// Members in the dict's own order, each handed to `add(name, value)`. Keys
// and values are held while code that a conversion runs could change the
// dict; a change of size stops the walk as Python's own iteration does.
template <class Add>
void for_each_member(PyObject* dict, std::size_t depth, Add add) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject* key_ptr = nullptr;
  PyObject* value_ptr = nullptr;
  while (PyDict_Next(dict, &pos, &key_ptr, &value_ptr)) {
    Ref key = Ref::borrow(key_ptr);
    Ref value = Ref::borrow(value_ptr);
    std::string name(bind::From<std::string_view>::convert(key.get()));
    json::Value converted = convert(value.get(), depth);
    if (PyDict_Size(dict) != size)
      throw bind::RuntimeError("dictionary changed size during iteration");
    add(std::move(name), std::move(converted));
  }
}

json::Value from_dict(PyObject* dict, std::size_t depth) {
  json::Object out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  // Python keys are unique, and the object's name index keeps each
  // insertion constant-time, so a large dict stays linear.
  for_each_member(dict, depth, [&](std::string&& name, json::Value&& value) {
    out.emplace(std::move(name), std::move(value));
  });
  return json::Value(std::move(out));
}

json::Value convert_container(PyObject* obj, std::size_t depth, bool is_list) {
  if (depth >= kMaxJsonDepth) too_deep();
  return is_list ? from_list(obj, depth + 1) : from_dict(obj, depth + 1);
}

// The ordered instance tests, for objects whose type is not exactly one of
// the built-in types handled before.
json::Value convert_other(PyObject* obj, std::size_t depth) {
  const DateClasses classes = date_classes();
  if (std::optional<std::string> text = builtin_date_text(obj, classes))
    return json::Value(std::move(*text));
  if (is_instance(obj, classes.datetime)) return call_for_text(obj, "isoformat");
  if (is_instance(obj, classes.date)) {
    static bind::Forever day_format(bind::to_py("%Y-%m-%d"));
    return call_for_text(obj, "strftime", day_format.get());
  }
  if (PyLong_Check(obj)) return from_int(obj);
  if (PyFloat_Check(obj)) return from_float(PyFloat_AS_DOUBLE(obj));
  if (PyUnicode_Check(obj)) return from_str(obj);
  if (PyList_Check(obj)) return convert_container(obj, depth, true);
  if (PyDict_Check(obj)) return convert_container(obj, depth, false);
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref name = bind::check(PyObject_GetAttrString(type, "__name__"));
  throw bind::TypeError("Cannot convert Python type '" +
                        std::string(bind::From<std::string_view>::convert(name.get())) +
                        "' to JSON");
}

// `depth` counts the containers around `obj`.
json::Value convert(PyObject* obj, std::size_t depth) {
  // The exact built-in types first: none of them is a date, so testing them
  // before the ordered instance tests changes no result.
  if (obj == Py_None) return json::Value(nullptr);
  if (obj == Py_True) return json::Value(true);
  if (obj == Py_False) return json::Value(false);
  if (PyUnicode_CheckExact(obj)) return from_str(obj);
  if (PyLong_CheckExact(obj)) return from_int(obj);
  if (PyFloat_CheckExact(obj)) return from_float(PyFloat_AS_DOUBLE(obj));
  if (PyDict_CheckExact(obj)) return convert_container(obj, depth, false);
  if (PyList_CheckExact(obj)) return convert_container(obj, depth, true);
  return convert_other(obj, depth);
}

Ref to_python(const json::Value& value, std::size_t depth);

Ref container_to_python(const json::Value& value, std::size_t depth) {
  if (depth >= kMaxJsonDepth) too_deep();
  if (value.is_array()) {
    // Every element is made before the list, which is then filled at once:
    // a list is never released with empty slots.
    const json::Array& items = value.as_array();
    std::vector<Ref> made;
    made.reserve(items.size());
    for (const json::Value& item : items) made.push_back(to_python(item, depth + 1));
    Ref list = bind::check(PyList_New(static_cast<Py_ssize_t>(made.size())));
    for (std::size_t i = 0; i < made.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made[i].release());
    return list;
  }
  Ref dict = bind::check(PyDict_New());
  for (const json::Member& m : value.as_object()) {
    Ref key = bind::to_py(m.name);
    Ref item = to_python(m.value, depth + 1);
    bind::check(PyDict_SetItem(dict.get(), key.get(), item.get()));
  }
  return dict;
}

// Above the signed 64-bit range, the nearest float.
Ref unsigned_to_python(std::uint64_t u) {
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return bind::check(PyFloat_FromDouble(static_cast<double>(u)));
  return bind::check(PyLong_FromLongLong(static_cast<long long>(u)));
}

Ref to_python(const json::Value& value, std::size_t depth) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return bind::none();
    case json::Value::Kind::Bool:
      return bind::to_py(value.as_bool());
    case json::Value::Kind::Unsigned:
      return unsigned_to_python(value.as_unsigned());
    case json::Value::Kind::Negative:
      return bind::to_py(static_cast<long long>(value.as_negative()));
    case json::Value::Kind::Double:
      return bind::to_py(value.as_double());
    case json::Value::Kind::String:
      return bind::to_py(value.as_string());
    case json::Value::Kind::Array:
    case json::Value::Kind::Object:
      return container_to_python(value, depth);
  }
  throw bind::Panic("unknown JSON value kind");
}

// ---- flat documents ---------------------------------------------------------

#if !defined(PYPY_VERSION)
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
#endif

// The document's strings are valid UTF-8 (the reader checks them). Pure
// ASCII, the common case, is copied straight into a new str on CPython;
// everything else goes through the interpreter's UTF-8 decoder.
Ref text_to_python(std::string_view s) {
#if !defined(PYPY_VERSION)
  if (is_ascii(s)) {
    Ref str = bind::check(PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127));
    std::memcpy(PyUnicode_1BYTE_DATA(str.get()), s.data(), s.size());
    return str;
  }
#endif
  return bind::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Member names repeat from record to record: the str made for a short name
// is kept with its bytes and handed out again, which saves making, hashing
// and storing the same key over and over. A slot is only reused when its
// bytes equal the name's, and a clash replaces it, so a name never gets
// another name's str.
class NameCache {
 public:
  Ref get(std::string_view name) {
    if (name.size() > kLongest) return text_to_python(name);
    if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
    Slot& slot = slots_[slot_of(name)];
    if (slot.str && slot.length == name.size() &&
        std::memcmp(slot.bytes, name.data(), name.size()) == 0) {
      return Ref::borrow(slot.str.get());
    }
    Ref str = text_to_python(name);
    slot.str = Ref::borrow(str.get());
    slot.length = name.size();
    std::memcpy(slot.bytes, name.data(), name.size());
    return str;
  }

 private:
  static constexpr std::size_t kSlots = 512;  // a power of two
  static constexpr std::size_t kLongest = 64;
  struct Slot {
    Ref str;
    std::size_t length = 0;
    char bytes[kLongest];
  };

  // Names come from a document, whose arena allows the hash's loads.
  static std::size_t slot_of(std::string_view s) noexcept {
    return static_cast<std::size_t>(json::name_hash(s)) & (kSlots - 1);
  }

  std::unique_ptr<Slot[]> slots_;
};

// One pass over a document's cells, which lie in document order: each value
// is made where its cell is read, each container at its final size, and the
// cursor moves past what was made.
class DocumentToPython {
 public:
  Ref value(const json::Cell*& c, std::size_t depth) {
    const json::ValueRef v(c++);
    switch (v.kind()) {
      case json::Kind::Null:
        return Ref::borrow(Py_None);
      case json::Kind::Bool:
        return Ref::borrow(v.as_bool() ? Py_True : Py_False);
      case json::Kind::Unsigned:
        return unsigned_to_python(v.as_unsigned());
      case json::Kind::Negative:
        return bind::check(PyLong_FromLongLong(static_cast<long long>(v.as_negative())));
      case json::Kind::Double:
        return bind::check(PyFloat_FromDouble(v.as_double()));
      case json::Kind::String:
        return text_to_python(v.as_string());
      case json::Kind::Array:
        if (depth >= kMaxJsonDepth) too_deep();
        return list(c, v.size(), depth + 1);
      case json::Kind::Object:
        if (depth >= kMaxJsonDepth) too_deep();
        return dict(c, v.size(), depth + 1);
    }
    throw bind::Panic("unknown JSON value kind");
  }

 private:
  Ref list(const json::Cell*& c, std::size_t size, std::size_t depth) {
#if defined(PYPY_VERSION)
    // PyPy's lists take no empty slots; appending costs no more there.
    Ref out = bind::check(PyList_New(0));
    for (std::size_t i = 0; i < size; ++i) {
      Ref item = value(c, depth);
      bind::check(PyList_Append(out.get(), item.get()));
    }
#else
    // Filled slot by slot: a list released half-made holds nulls in the
    // rest, which its deallocation skips.
    Ref out = bind::check(PyList_New(static_cast<Py_ssize_t>(size)));
    for (std::size_t i = 0; i < size; ++i)
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), value(c, depth).release());
#endif
    return out;
  }

  // The document already holds each name once (a repeated one took the
  // last value in the first place), so every item is a new key.
  Ref dict(const json::Cell*& c, std::size_t size, std::size_t depth) {
    Ref out = bind::check(PyDict_New());
    for (std::size_t i = 0; i < size; ++i) {
      Ref key = names_.get(json::ValueRef(c++).as_string());
      Ref item = value(c, depth);
      bind::check(PyDict_SetItem(out.get(), key.get(), item.get()));
    }
    return out;
  }

  NameCache names_;
};

// Automatic collection paused while a large answer is made: the new
// containers cannot form cycles, yet each collection they trigger would walk
// all of them again. The collector's former state is restored on every exit.
class CollectionPause {
 public:
  CollectionPause() noexcept {
#if !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030A0000
    was_enabled_ = PyGC_Disable() == 1;
#endif
  }
  ~CollectionPause() {
#if !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030A0000
    if (was_enabled_) PyGC_Enable();
#endif
  }
  CollectionPause(const CollectionPause&) = delete;
  CollectionPause& operator=(const CollectionPause&) = delete;

 private:
  [[maybe_unused]] bool was_enabled_ = false;
};

#if defined(PYPY_VERSION)
// On PyPy every object that crosses into C costs a proxy and a crossing. A
// dict (exactly) of plain values is instead written as JSON text by the
// interpreter's own code, which its JIT compiles, and read back here as a
// document: one crossing for the whole dict. The writer takes exactly the
// built-in types, each as `convert` takes it, and gives up (None) on
// anything else: other types, ints beyond 64 bits, NaN and infinities, a
// non-str key, dates before year 1000, datetimes with a time zone (whose
// methods run user code), deep nesting. The common road then converts the
// dict and names any fault. Strings are written with ASCII escapes by the
// interpreter's built-in encoder; a lone surrogate, which the document
// refuses, sends the dict down the common road too.
constexpr const char* kPlainWriter = R"(
from __pypy__.builders import StringBuilder
from _pypyjson import raw_encode_basestring_ascii as escape
import datetime as _datetime
date, datetime = _datetime.date, _datetime.datetime
int_text, float_text = int.__repr__, float.__repr__
inf = float("inf")
LIMIT = 100

class Other(Exception):
    pass

def value(out, v, depth):
    t = type(v)
    if t is str:
        out.append('"')
        out.append(escape(v))
        out.append('"')
    elif t is int:
        if not -9223372036854775808 <= v <= 9223372036854775807:
            raise Other
        out.append(int_text(v))
    elif t is float:
        if v != v or v == inf or v == -inf:
            raise Other
        out.append(float_text(v))
    elif v is None:
        out.append("null")
    elif v is True:
        out.append("true")
    elif v is False:
        out.append("false")
    elif t is dict:
        members(out, v, depth + 1)
    elif t is list:
        if depth >= LIMIT:
            raise Other
        out.append("[")
        first = True
        for item in v:
            if not first:
                out.append(",")
            first = False
            value(out, item, depth + 1)
        out.append("]")
    elif (t is datetime and v.tzinfo is None) or (t is date and v.year >= 1000):
        out.append('"')
        out.append(v.isoformat())
        out.append('"')
    else:
        raise Other

def members(out, d, depth):
    if depth >= LIMIT:
        raise Other
    out.append("{")
    first = True
    for k, v in d.items():
        if type(k) is not str:
            raise Other
        if not first:
            out.append(",")
        first = False
        out.append('"')
        out.append(escape(k))
        out.append('":')
        value(out, v, depth)
    out.append("}")

def write(d):
    out = StringBuilder()
    try:
        members(out, d, 0)
    except Other:
        return None
    return out.build()
)";

// The members of an exact dict through the interpreter's text, or nullopt
// where the writer gives up. Small dicts cross faster object by object than
// the text road's fixed costs.
std::optional<std::vector<json::Member>> members_through_text(PyObject* dict) {
  constexpr Py_ssize_t kThroughTextFrom = 64;
  static constinit FunctionFromSource write(kPlainWriter, "write");
  if (!PyDict_CheckExact(dict) || PyDict_Size(dict) < kThroughTextFrom || write.get() == nullptr)
    return std::nullopt;
  Ref text = bind::check(PyObject_CallOneArg(write.get(), dict));
  if (text.get() == Py_None) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) throw bind::PythonError();
  json::Document doc;
  {
    // Large texts are read with the lock released (`text`, held above,
    // keeps the bytes).
    std::optional<bind::ReleaseGil> unlocked;
    if (size >= (Py_ssize_t{1} << 16)) unlocked.emplace();
    if (!doc.parse(std::string_view(data, static_cast<std::size_t>(size)))) return std::nullopt;
  }
  return json::to_members(doc.root());
}
#endif

}  // namespace

json::Value python_to_json_value(PyObject* obj) {
  return convert(obj, 0);
}

std::vector<json::Member> python_dict_members(PyObject* dict) {
#if defined(PYPY_VERSION)
  if (std::optional<std::vector<json::Member>> members = members_through_text(dict))
    return std::move(*members);
#endif
  std::vector<json::Member> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  for_each_member(dict, 1, [&](std::string&& name, json::Value&& value) {
    out.emplace_back(std::move(name), std::move(value));
  });
  return out;
}

Ref json_value_to_python(const json::Value& value) {
  return to_python(value, 0);
}

Ref json_value_to_python(json::ValueRef value) {
  // Small answers are not worth touching the collector for.
  constexpr std::size_t kPauseFrom = 4096;  // cells
  std::optional<CollectionPause> pause;
  if (value.span() >= kPauseFrom) pause.emplace();
  const json::Cell* cursor = value.cell();
  return DocumentToPython().value(cursor, 0);
}

}  // namespace vorla_rs
