// Test-only module: a small native class and functions that exercise the
// binding kit (binder, converters, borrows, error translation, slots).
#include <cstdint>
#include <ios>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "probe_module.hpp"
#include "vorla_rs/bind/kit.hpp"

using namespace vorla_rs::bind;

namespace {

struct PyProbe {
  std::int64_t count = 0;
  std::string label;
  static ClassDef<PyProbe> describe();
};

// Has no state and no constructor entry in its definition; make_sealed() creates instances from
// native code instead.
struct PySealed {
  static ClassDef<PySealed> describe();
};

// The braces fill the fields in declaration order and are evaluated left to right, so count is
// converted before label, and reordering the fields would break this.
PyProbe make_probe(Args& a) {
  return {a.get<std::int64_t>(0), a.get<std::string>(1)};
}

Ref add(Self<PyProbe> self, Args& a) {
  self->count += a.get<std::int64_t>(0);
  return self.ref();
}

// Returns the bound arguments as a tuple, unconverted.
Ref bound(Self<PyProbe>, Args& a) {
  Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(a.size())));
  // PyTuple_SET_ITEM takes over the reference it is given, so each argument needs a new one;
  // without it the tuple and the caller would both release the same reference.
  for (std::size_t i = 0; i < a.size(); ++i)
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), Py_NewRef(a[i]));
  return t;
}

// Reads index 1 because index 0 holds the kind. T alone selects the converter in, and to_py turns
// the converted value back into a Python object.
template <class T>
Ref round_trip(const Args& a) {
  return to_py(a.get<T>(1));
}

Ref items_to_list(const std::vector<std::string>& items) {
  Ref list = check(PyList_New(0));
  // PyList_Append takes its own reference, unlike PyTuple_SET_ITEM, so the temporary string can be
  // released at the end of each pass.
  for (const auto& s : items) check(PyList_Append(list.get(), to_py(s).get()));
  return list;
}

// convert(kind, value): converts value as `kind` and returns it back.
Ref convert(Self<PyProbe>, Args& a) {
  // Kinds are compared exactly and in turn, and value is converted only once a kind matches, so an
  // unknown kind ends in ValueError whatever the value is.
  std::string kind = a.get<std::string>(0);
  if (kind == "str") return round_trip<std::string>(a);
  if (kind == "bool") return round_trip<bool>(a);
  if (kind == "opt_bool") return round_trip<std::optional<bool>>(a);
  if (kind == "i64") return round_trip<std::int64_t>(a);
  if (kind == "i32") return round_trip<std::int32_t>(a);
  if (kind == "u64") return round_trip<std::uint64_t>(a);
  if (kind == "u32") return round_trip<std::uint32_t>(a);
  if (kind == "u8") return round_trip<std::uint8_t>(a);
  if (kind == "f64") return round_trip<double>(a);
  if (kind == "list_str") return items_to_list(a.get<std::vector<std::string>>(1));
  if (kind == "pair") {
    auto p = a.get<std::pair<std::string, std::int64_t>>(1);
    return check(PyTuple_Pack(2, to_py(p.first).get(), to_py(p.second).get()));
  }
  // Only the count comes back, not a probe: a Probe with count 7 gives 7.
  if (kind == "probe") return to_py(a.get<PyProbe>(1).count);
  throw ValueError("unknown kind " + kind);
}

// Call fn() while holding a borrow of self.
Ref call_shared(Self<PyProbe>, Args& a) {
  return check(PyObject_CallNoArgs(a[0]));
}
// The body equals that of call_shared; the two differ only in the borrow mode given in describe().
// That borrow is held while fn runs, so fn can call back into the same probe, for example add(),
// which asks for an exclusive one.
Ref call_exclusive(Self<PyProbe>, Args& a) {
  return check(PyObject_CallNoArgs(a[0]));
}

// Each kind leaves by a different route: the kit's own error types, standard exceptions, a thrown
// int, or an error Python has already set. A kind that matches none returns None without raising.
Ref fail(Self<PyProbe> self, Args& a) {
  std::string kind = a.get<std::string>(0);
  if (kind == "type") throw TypeError("a type error");
  if (kind == "value") throw ValueError("a value error");
  if (kind == "runtime") throw RuntimeError("a runtime error");
  if (kind == "index") throw IndexError("an index error");
  if (kind == "overflow") throw OverflowError("an overflow error");
  if (kind == "panic") throw std::logic_error("an internal fault");
  if (kind == "memory") throw std::bad_alloc();
  // std::length_error derives from std::logic_error, the type thrown for "panic", so handlers that
  // tell the two apart must try the derived one first.
  if (kind == "length") throw std::length_error("vector::reserve");
  if (kind == "system")
    throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
  // std::ios_base::failure is itself a std::system_error, so here too the order of handlers
  // decides which one takes it.
  if (kind == "io") throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
  // An int is no std::exception, so a handler for that base does not catch it.
  if (kind == "unknown") throw 42;
  // The lookup fails inside Python and leaves an AttributeError pending, which check() has to
  // carry on instead of a C++ error.
  if (kind == "python") return check(PyObject_GetAttrString(self.object(), "no_such_attribute"));
  return none();
}

Ref twice(Args& a) {
  return to_py(2 * a.get<std::int64_t>(0));
}

Ref get_count(Self<PyProbe> self) {
  return to_py(self->count);
}
Ref get_label(Self<PyProbe> self) {
  return to_py(self->label);
}
void set_label(Self<PyProbe> self, std::string value) {
  self->label = std::move(value);
}
Ref repr(Self<PyProbe> self) {
  return to_py("Probe(count=" + std::to_string(self->count) + ")");
}

// The tables are static, so they outlive this call and whatever the returned definition keeps of
// them. The borrow mode stands beside each method: add() changes the count and asks for Exclusive,
// while convert() asks for None.
ClassDef<PyProbe> PyProbe::describe() {
  static const MethodDef methods[] = {
      method<&add>("add", "add($self, step=1)\n--\n\nAdds step to the count.", Borrow::Exclusive),
      method<&bound>("bound", "bound($self, a, b=None, c=True)\n--\n\nThe bound arguments.",
                     Borrow::Shared),
      method<&convert>("convert", "convert($self, kind, value)\n--\n\nConverts value as kind.",
                       Borrow::None),
      method<&call_shared>("call_shared",
                           "call_shared($self, fn)\n--\n\nCalls fn under a shared borrow.",
                           Borrow::Shared),
      method<&call_exclusive>(
          "call_exclusive", "call_exclusive($self, fn)\n--\n\nCalls fn under an exclusive borrow.",
          Borrow::Exclusive),
      method<&fail>("fail", "fail($self, kind)\n--\n\nRaises the error named by kind.",
                    Borrow::Shared),
      static_method<&twice>("twice", "twice(x)\n--\n\nTwice x."),
  };
  // count has a getter only, so Python code changes it through add(); label also has a setter.
  static const PropertyDef properties[] = {
      property<&get_count>("count", "The count."),
      property<&get_label, &set_label>("label", "The label."),
  };
  static const PyType_Slot slots[] = {slot<Py_tp_repr, &repr>()};
  return {"Probe",     "Probe(count=0, label='')\n--\n\nA probe of the binding kit.",
          &make_probe, methods,
          properties,  slots};
}

ClassDef<PySealed> PySealed::describe() {
  return {"Sealed", "A class without constructor."};
}

Ref echo(Args& a) {
  return check(PyTuple_Pack(2, a[0], a[1]));
}
Ref make_sealed(Args&) {
  return Class<PySealed>::create({});
}

// The default of b has a comma inside its quotes, so splitting the signature at every comma would
// cut it in two.
const FunctionDef kEcho = function<&echo>("echo", "echo(a, b='x, y')\n--\n\nReturns (a, b).");
const FunctionDef kMakeSealed =
    function<&make_sealed>("make_sealed", "make_sealed()\n--\n\nA Sealed instance.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_kit_probe", "Binding kit probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_kit_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add_class<PyProbe>();
    mod.add_class<PySealed>();
    mod.add(kEcho);
    mod.add(kMakeSealed);
  });
}
