// The one conversion between Python values and JSON document values, used by
// the parameters of HTTP source columns, `SourceNode.to_dict` and the
// parameters and answers of an execution. Both directions need the
// interpreter lock and keep no state besides the cached `datetime` classes.
//
//   json::Value params = python_to_json_value(obj);   // throws bind errors
//   bind::Ref back = json_value_to_python(params);
//
// Python to JSON, first match wins:
//   None -> null; datetime.datetime (subclasses too) -> its isoformat() text;
//   datetime.date -> its strftime("%Y-%m-%d") text; exactly bool -> true/false;
//   int (subclasses too) -> signed 64-bit value (non-negative ones stored
//   unsigned); float -> finite double; str -> text; list -> array in list
//   order; dict -> object in iteration order with str keys; anything else ->
//   TypeError "Cannot convert Python type '{}' to JSON".
// Errors: ValueError "Invalid float value for JSON" for NaN and infinities,
// the interpreter's OverflowError for ints outside 64 bits, the kit's
// "'{}' object cannot be converted to 'str'" for a non-str key or a date
// method that returns no str, and whatever such a method raises.
//
// JSON to Python: null, bools, integers as int (an unsigned value above the
// signed 64-bit range as the nearest float), doubles as float, texts, new
// lists and dicts in document order. The same from a flat document's view
// (an engine answer), in one pass over its cells:
//
//   json::Document doc;  // read with the lock released
//   bind::Ref answer = json_value_to_python(doc.root());
//
// Both directions refuse containers nested deeper than kMaxJsonDepth with
// RecursionError (a list that contains itself ends there too), so no input
// exhausts the native stack. Python code may run mid-way (date methods, int
// subclasses, dict subclasses' hooks) and change what is being walked: every
// object is held by a strong reference while it is used, and a dict that
// changes size during the walk raises RuntimeError as Python's own iteration
// does.
#pragma once

#include <cstddef>
#include <vector>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/value.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// The deepest container nesting either direction converts: the same bound
// as the JSON text reader, so what is converted can be read back.
inline constexpr std::size_t kMaxJsonDepth = 128;

vorla_client::json::Value python_to_json_value(PyObject* obj);
// The members of a dict (or subclass), converted as python_to_json_value
// converts them, in the dict's order, without an object's name index: for
// callers that order the members themselves (Python keys are unique).
std::vector<vorla_client::json::Member> python_dict_members(PyObject* dict);
bind::Ref json_value_to_python(const vorla_client::json::Value& value);
bind::Ref json_value_to_python(vorla_client::json::ValueRef value);

}  // namespace vorla_rs
