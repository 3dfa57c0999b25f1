/*
 * Builds two Python string enum classes from the client's name tables and turns Python arguments
 * back into the matching C++ enum values. A constant descriptor per enum drives both directions:
 * registration makes the class, tags it with a marker attribute and adds it to the module, and
 * reading looks for that same marker on an argument's type. Class creation takes one of two roads,
 * the functional API of `enum.StrEnum` or generated source run through `exec`, and both end by
 * setting the class's module. Failures travel as C++ exceptions, so a Python error that is
 * expected must be cleared before going on.
 */
#include "vorla_rs/expressions/enums.hpp"

#include <span>
#include <string>

namespace vorla_rs {
namespace {

using bind::check;
using bind::Ref;

struct EnumKind {
  const char* class_name;
  const char* marker;
  // The order matters: `read_enum` casts a name's index here straight to the C++ enum, so the name
  // at index 2 must belong to the enumerator of value 2.
  std::span<const std::string_view> names;
  const char* argument;
  const char* invalid;
  const char* unknown;
};

const EnumKind kDataTypes = {"DataType",  "_vorla_datatype_marker", vorla_client::kDataTypeNames,
                             "data_type", "Invalid datatype",       "Unknown datatype"};
const EnumKind kJoinModes = {"JoinMode",  "_vorla_join_mode_marker", vorla_client::kJoinModeNames,
                             "join_mode", "Invalid join mode",       "Unknown join mode"};

Ref as_class(Ref o) {
  if (!PyType_Check(o.get())) throw bind::TypeError(bind::cannot_convert(o.get(), "type"));
  return o;
}

// `class {name}(str, Enum):` with one line per item, for interpreters
// without StrEnum. Values are written as Python literals (repr) and names
// must be identifiers, so no item can change the generated code.
Ref create_from_source(std::string_view name, PyObject* members) {
  std::string lines;
  Ref items = check(PyObject_CallMethod(members, "items", nullptr));
  bind::for_each_item(check(PySequence_List(items.get())).get(), [&](PyObject* item) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return;
    PyObject* key = PyTuple_GET_ITEM(item, 0);
    PyObject* value = PyTuple_GET_ITEM(item, 1);
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) return;  // skipped, as documented
    Ref identifier = check(PyObject_CallMethod(key, "isidentifier", nullptr));
    if (identifier.get() != Py_True) {
      throw bind::ValueError("enum member name is not an identifier: " +
                             bind::From<std::string>::convert(key));
    }
    Ref literal = check(PyObject_Repr(value));
    // The newline goes before each item but the first, so skipped items leave no blank lines. An
    // item `a` valued `a` becomes the line `    a = 'a'`.
    if (!lines.empty()) lines += '\n';
    lines += "    ";
    lines += bind::From<std::string_view>::convert(key);
    lines += " = ";
    lines += bind::From<std::string_view>::convert(literal.get());
  });
  std::string source = "from enum import Enum\nclass ";
  source += name;
  source += "(str, Enum):\n";
  source += lines;

  Ref builtins = check(PyImport_ImportModule("builtins"));
  Ref exec = check(PyObject_GetAttrString(builtins.get(), "exec"));
  Ref globals = check(PyDict_New());
  // The class statement binds its name in `locals`, separate from `globals`, which is where the
  // lookup below finds it.
  Ref locals = check(PyDict_New());
  Ref code = bind::to_py(source);
  check(PyObject_CallFunctionObjArgs(exec.get(), code.get(), globals.get(), locals.get(), nullptr));
  Ref key = bind::to_py(name);
  PyObject* made = PyDict_GetItemWithError(locals.get(), key.get());  // borrowed
  if (made == nullptr) {
    // A null result has two meanings: the lookup itself failed, with an exception set, or the key
    // is simply absent, with none.
    if (PyErr_Occurred()) throw bind::PythonError();
    throw bind::Panic("Failed to create enum class");
  }
  return as_class(Ref::borrow(made));
}

template <class T>
T read_enum(PyObject* o, const EnumKind& kind) {
  return bind::with_argument_name(kind.argument, [&] {
    // Looked up on the type, not the object: passing the enum class itself finds its metaclass,
    // which has no marker, and so ends as `invalid`. Only the marker's presence counts, not its
    // value.
    Ref marker =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), kind.marker));
    std::string text;
    if (marker) {
      Ref value = check(PyObject_GetAttrString(o, "value"));
      text = bind::From<std::string>::convert(value.get());
    } else {
      // No marker: not one of our members. Any other failure propagates.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw bind::PythonError();
      PyErr_Clear();
      if (!PyUnicode_Check(o)) throw bind::ValueError(kind.invalid);
      text = bind::From<std::string>::convert(o);
    }
    // The match is exact, case included.
    for (std::size_t i = 0; i < kind.names.size(); ++i) {
      if (kind.names[i] == text) return static_cast<T>(i);
    }
    throw bind::ValueError(kind.unknown);
  });
}

template <class Marker>
void register_enum(bind::Module& m, const EnumKind& kind) {
  // A dict keeps insertion order, so the members come out in the order of `names`, each name
  // serving as both key and value.
  Ref members = check(PyDict_New());
  for (std::string_view n : kind.names) {
    Ref text = bind::to_py(n);
    check(PyDict_SetItem(members.get(), text.get(), text.get()));
  }
  Ref cls = create_str_enum(kind.class_name, members.get());
  // Set once the class exists, so that the marker is a plain class attribute and not a further
  // member.
  check(PyObject_SetAttrString(cls.get(), kind.marker, Py_True));
  m.add(kind.class_name, cls.get());
  m.add_class<Marker>();
}

}  // namespace

bind::ClassDef<PyDataType> PyDataType::describe() {
  return {"PyDataType", "Marker class of the DataType namespace."};
}

bind::ClassDef<PyJoinMode> PyJoinMode::describe() {
  return {"PyJoinMode", "Marker class of the JoinMode namespace."};
}

Ref create_str_enum(std::string_view name, PyObject* members, bool force_source) {
  Ref enum_module = check(PyImport_ImportModule("enum"));
  Ref str_enum = Ref::steal(PyObject_GetAttrString(enum_module.get(), "StrEnum"));
  if (!str_enum) {  // before 3.11
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw bind::PythonError();
    PyErr_Clear();
  }
  Ref cls;
  if (str_enum && PyType_Check(str_enum.get()) && !force_source) {
    // The module is named here: left to itself, the functional API guesses it
    // from the caller's frame and may make the members unpicklable.
    Ref args =
        check(Py_BuildValue("(s#O)", name.data(), static_cast<Py_ssize_t>(name.size()), members));
    Ref kwargs = check(Py_BuildValue("{ss}", "module", bind::module_name()));
    cls = as_class(check(PyObject_Call(str_enum.get(), args.get(), kwargs.get())));
  } else {
    cls = create_from_source(name, members);
  }
  // Members pickle by their class's module and name.
  Ref module = bind::to_py(bind::module_name());
  // The source road depends on this: its `globals` start without a `__name__`, so the class would
  // otherwise claim the module `builtins`.
  check(PyObject_SetAttrString(cls.get(), "__module__", module.get()));
  return cls;
}

void register_data_types_module(bind::Module& m) {
  register_enum<PyDataType>(m, kDataTypes);
}

void register_join_mode_module(bind::Module& m) {
  register_enum<PyJoinMode>(m, kJoinModes);
}

vorla_client::DataType extract_data_type(PyObject* o) {
  return read_enum<vorla_client::DataType>(o, kDataTypes);
}

// A member of the other enum lacks this marker but is still a str, so it is matched by its text
// and fails as unknown unless a join mode has that name.
vorla_client::JoinMode extract_join_mode(PyObject* o) {
  return read_enum<vorla_client::JoinMode>(o, kJoinModes);
}

}  // namespace vorla_rs
