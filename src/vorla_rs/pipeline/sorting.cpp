/*
 * Reads sort keys and directions from many Python forms into SortBy values, and defines the
 * SortOrder and SortBy classes. extract_sort_list applies extract_sort_spec to each item; that
 * tries the known classes, then str and dict, and last an object's attributes. The dict and
 * attribute readers share extract_order for the direction, which accepts a text, a SortOrder or an
 * object with a suitable `name`. Fields that a dict or object does not state keep the defaults of
 * SortBy.
 */
#include "vorla_rs/pipeline/sorting.hpp"

#include <cstdint>
#include <string>

#include "vorla_base/ascii.hpp"
#include "vorla_client/model/builders.hpp"
#include "vorla_rs/expressions/expressions.hpp"

namespace vorla_rs {

using bind::Class;
using bind::From;
using bind::Ref;
using vorla_client::SortBy;

namespace {

// ---- SortOrder ----------------------------------------------------------

Ref sort_order_repr(bind::Self<PySortOrder> self) {
  return bind::to_py(self->descending ? "SortOrder.DESC" : "SortOrder.ASC");
}
Ref sort_order_int(bind::Self<PySortOrder> self) {
  return bind::to_py(self->descending ? 1 : 0);
}

// ---- white space and direction texts -------------------------------------

// Code points with the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at `i` of valid UTF-8 and its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  // The lead byte tells the length, and 0x7F >> length keeps its payload bits. For E3 80 80 the
  // length is 3, the mask 0x0F gives 3, and two shifts by six make it 0x3000, the ideographic
  // space. The bound in the loop keeps a cut-off sequence from being read past its end.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return length = 1, b;
  length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  std::uint32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

std::string_view trim_white_space(std::string_view s) {
  // Set by decode_at in the loop condition before remove_prefix uses it, so a space of several
  // bytes is removed whole.
  std::size_t length = 0;
  while (!s.empty() && is_white_space(decode_at(s, 0, length))) s.remove_prefix(length);
  while (!s.empty()) {
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 singles out. Testing the last
    // byte alone would miss C2 A0, the no-break space, whose final byte is no code point by
    // itself.
    std::size_t start = s.size() - 1;  // back up to the lead byte of the last code point
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(s, start, length))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// ---- looking things up ------------------------------------------------------

// The value under `key`, or null when looking it up raises an ordinary error.
Ref item_or_absent(PyObject* mapping, const char* key) {
  Ref k = bind::to_py(key);
  // PyObject_GetItem goes through a dict subclass's own `__getitem__` and `__missing__`, unlike
  // the plain dict lookup used for level operations.
  Ref v = Ref::steal(PyObject_GetItem(mapping, k.get()));
  if (!v) bind::discard_ordinary_error();
  return v;
}

// The first of `keys` present in the mapping, or null.
Ref first_item(PyObject* mapping, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (Ref v = item_or_absent(mapping, key)) return v;
  return {};
}

// The attribute, or null when it does not exist (AttributeError); other
// errors of the lookup propagate.
Ref attribute_or_absent(PyObject* o, const char* name) {
  Ref v = Ref::steal(PyObject_GetAttrString(o, name));
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw bind::PythonError();
    PyErr_Clear();
  }
  return v;
}

SortBy from_dict(PyObject* dict) {
  SortBy key;
  // Expression spellings win over column spellings here, so {"by": e, "column": "a"} sorts by e.
  // from_attributes asks in the other order.
  if (Ref e = first_item(dict, {"expression", "by", "expr"})) {
    key.by = From<Expression>::convert(e.get());
  } else if (Ref c = first_item(dict, {"column_name", "column", "col"})) {
    key.by = vorla_client::dsl::col(From<std::string_view>::convert(c.get()));
  } else {
    throw bind::TypeError("Missing 'column_name' or 'expression");
  }
  // An explicit None counts as present: {"order": None} reaches extract_order and ends in its
  // TypeError, not in the default direction.
  if (Ref d = first_item(dict, {"sort_direction", "order", "direction"}))
    key.descending = extract_order(d.get());
  if (Ref n = item_or_absent(dict, "nulls_last")) key.nulls_last = From<bool>::convert(n.get());
  return key;
}

SortBy from_attributes(PyObject* o) {
  SortBy key;
  // Column comes first here. Only a missing attribute moves on to the next one; a property that
  // raises another error ends the reading.
  if (Ref c = attribute_or_absent(o, "column")) {
    key.by = vorla_client::dsl::col(From<std::string_view>::convert(c.get()));
  } else if (Ref e = attribute_or_absent(o, "expression")) {
    key.by = From<Expression>::convert(e.get());
  } else {
    throw bind::TypeError(
        "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, "
        "nulls_last]");
  }
  if (Ref d = attribute_or_absent(o, "order")) key.descending = extract_order(d.get());
  if (Ref n = attribute_or_absent(o, "nulls_last")) key.nulls_last = From<bool>::convert(n.get());
  return key;
}

}  // namespace

bind::ClassDef<PySortOrder> PySortOrder::describe() {
  static const PyType_Slot slots[] = {bind::slot<Py_tp_repr, &sort_order_repr>(),
                                      bind::slot<Py_nb_int, &sort_order_int>()};
  return {"SortOrder", "Sort direction: SortOrder.ASC or SortOrder.DESC.", nullptr, {}, {}, slots};
}

// No maker, methods or properties are stated; the fields are read in C++ by extract_sort_spec.
bind::ClassDef<PySortBy> PySortBy::describe() {
  return {"SortBy", "One sort key: an expression, a direction and where nulls go."};
}

Ref sort_order_member(bool descending) {
  static bind::Forever asc, desc;
  // `asc` is filled last, after both class attributes are set, so a failure on the way leaves it
  // empty and the next call starts again. Later calls return the same two objects.
  if (!asc) {
    PyObject* type = Class<PySortOrder>::type_object();
    Ref a = Class<PySortOrder>::create({false});
    Ref d = Class<PySortOrder>::create({true});
    bind::check(PyObject_SetAttrString(type, "ASC", a.get()));
    bind::check(PyObject_SetAttrString(type, "DESC", d.get()));
    asc = bind::Forever(std::move(a));
    desc = bind::Forever(std::move(d));
  }
  return Ref::borrow(descending ? desc.get() : asc.get());
}

// The result has three outcomes, and "asc" gives a filled optional holding false. Callers must
// test whether it is filled before they use the value.
std::optional<bool> parse_order_str(std::string_view text) {
  const std::string t = vorla_base::ascii::lowered(trim_white_space(text));
  if (t == "a" || t == "asc" || t == "ascending") return false;
  if (t == "d" || t == "desc" || t == "descending") return true;
  return std::nullopt;
}

bool extract_order(PyObject* value) {
  // An unrecognised text does not fail here but goes on to the `name` test, which lets through
  // members of a str-based enum: one with the value "up" and the name ASC reads as ascending. A
  // plain str has no `name` and ends in the TypeError.
  if (PyUnicode_Check(value)) {
    if (auto order = parse_order_str(From<std::string_view>::convert(value))) return *order;
  }
  if (const PySortOrder* o = Class<PySortOrder>::cast(value)) return o->descending;
  Ref name = Ref::steal(PyObject_GetAttrString(value, "name"));
  if (name && PyUnicode_Check(name.get())) {
    // A view into `name`, which must stay held until the error text below has copied it.
    std::string_view text = From<std::string_view>::convert(name.get());
    if (auto order = parse_order_str(text)) return *order;
    throw bind::ValueError("Invalid sort direction '" + std::string(text) + "'");
  }
  if (!name) bind::discard_ordinary_error();
  throw bind::TypeError("Expected sort direction 'asc'/'desc' or SortOrder");
}

// The order matters: str and dict must be tested before the attribute reader, which would look for
// attributes that those values do not have.
SortBy extract_sort_spec(PyObject* value) {
  if (Class<PySortBy>::cast(value) != nullptr) {
    PySortBy s = Class<PySortBy>::copy(value);
    return SortBy{materialize(*s.expression), s.descending, s.nulls_last};
  }
  if (ExprRef e = expression_node_or_null(value)) return SortBy{materialize(*e), false, false};
  if (PyUnicode_Check(value))
    return SortBy{vorla_client::dsl::col(From<std::string_view>::convert(value)), false, true};
  if (PyDict_Check(value)) return from_dict(value);
  return from_attributes(value);
}

std::vector<SortBy> extract_sort_list(PyObject* value) {
  std::vector<SortBy> keys;
  // An empty list or tuple gives no keys. Nesting is not flattened: a list inside a list is read
  // as one sort key and fails for want of the attributes.
  if (PyList_Check(value) || PyTuple_Check(value)) {
    bind::for_each_item(value, [&](PyObject* item) { keys.push_back(extract_sort_spec(item)); });
  } else {
    keys.push_back(extract_sort_spec(value));
  }
  return keys;
}

}  // namespace vorla_rs
