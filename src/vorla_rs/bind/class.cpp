/*
 * Builds Python type objects from the class tables and prepares the callables that go on them.
 * `build_type` copies names and properties into storage that stays put, creates the type from a
 * slot list, then attaches each method through `prepare_callable`, which parses its signature
 * once. It finishes by installing the two pickle refusals. The module name goes into each type's
 * name, so it has to be set before the first build.
 */
#include "vorla_rs/bind/class.hpp"

#include <deque>
#include <vector>

namespace vorla_rs::bind {
namespace {

// Only the pointer is kept, so a name given to `set_module_name` must stay alive.
const char* current_module_name = "_vorla_rs";

// Type names and getset tables must outlive their type objects, which live
// until the process ends.
struct TypeStorage {
  std::string name;
  std::vector<PyGetSetDef> getset;
};
// A deque leaves existing elements in place when it grows at the end, so pointers to earlier names
// and tables stay valid.
NoDestroy<std::deque<TypeStorage>> type_storage;

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  return guard(
      [&]() -> PyObject* {
        PyObject* t = reinterpret_cast<PyObject*>(type);
        Ref module = check(PyObject_GetAttrString(t, "__module__"));
        Ref name = check(PyObject_GetAttrString(t, "__name__"));
        // Sets the Python error directly; the null returned next tells the interpreter that the
        // call failed.
        PyErr_Format(PyExc_TypeError, "cannot create '%S.%S' instances", module.get(), name.get());
        return nullptr;
      },
      static_cast<PyObject*>(nullptr));
}

// __reduce__ and __reduce_ex__ of every class: instances hold native state
// that a copy made through the pickle protocol would not carry (PyPy's
// default reduce made objects whose constructor never ran). The receiver
// arrives first, as for our methods.
PyObject* refuse_pickle(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guard(
      [&]() -> PyObject* {
        // Reached when the function is called with no receiver at all, so there is no type to
        // name.
        if (nargs < 1) throw TypeError("cannot pickle object");
        throw TypeError("cannot pickle '" + type_name(args[0]) + "' object");
      },
      static_cast<PyObject*>(nullptr));
}
PyMethodDef refuse_pickle_defs[] = {
    {"__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_pickle)),
     METH_FASTCALL, nullptr},
    {"__reduce_ex__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_pickle)),
     METH_FASTCALL, nullptr},
};

}  // namespace

const char* module_name() noexcept {
  return current_module_name;
}
void set_module_name(const char* name) noexcept {
  current_module_name = name;
}

void prepare_callable(CallableSlot& slot, const char* name, const char* doc, std::string display,
                      FastFn entry, Borrow borrow) {
  // Building the same class again passes through here harmlessly when display name and borrow kind
  // match.
  if (!slot.ready) {
    // Parsing comes first: if it throws, `ready` stays false and the slot is not taken for a
    // finished one.
    slot.sig = Signature::parse(std::move(display), doc);
    // The function object made from `def` keeps a pointer to it, and `def` keeps `name` and `doc`,
    // so all three must live as long as the function.
    slot.def.ml_name = name;
    slot.def.ml_doc = doc;
    slot.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    slot.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
    slot.borrow = borrow;
    slot.ready = true;
  } else if (slot.sig.display != display || slot.borrow != borrow) {
    // One C entry point per function: it finds its signature by the function.
    throw Panic("the function of " + slot.sig.display + "() is bound twice, again as " + display +
                "()");
  }
}

void wrong_receiver(PyObject* o, PyTypeObject* type) {
  Ref name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  throw TypeError(cannot_convert(o, From<std::string_view>::convert(name.get())));
}

PyTypeObject* build_type(const TypeParts& parts) {
  TypeStorage& storage = type_storage->emplace_back();
  storage.name = std::string(module_name()) + "." + parts.name;
  for (const PropertyDef& p : parts.properties) {
    storage.getset.push_back({p.name, p.get, p.set, p.doc, nullptr});
  }
  // An all-null entry ends the table.
  storage.getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(parts.dealloc)});
  // Without a `tp_new` of its own the type would inherit one from its base, and calling the class
  // could yield an object whose payload was never constructed.
  slots.push_back(
      {Py_tp_new, reinterpret_cast<void*>(parts.new_entry ? parts.new_entry : &no_constructor)});
  slots.push_back({Py_tp_doc, const_cast<char*>(parts.doc)});
  // The table's address is taken only after its last `push_back`, since growing the vector could
  // move it.
  if (!parts.properties.empty()) slots.push_back({Py_tp_getset, storage.getset.data()});
  slots.insert(slots.end(), parts.slots.begin(), parts.slots.end());
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | (parts.subclassable ? Py_TPFLAGS_BASETYPE : 0u);
  PyType_Spec spec{storage.name.c_str(), parts.basicsize, 0, flags, slots.data()};
  Ref bases;
  if (parts.base != nullptr)
    bases = check(PyTuple_Pack(1, reinterpret_cast<PyObject*>(parts.base)));
  Ref type = check(bases ? PyType_FromSpecWithBases(&spec, bases.get()) : PyType_FromSpec(&spec));

  Ref module = to_py(module_name());
  for (const MethodDef& m : parts.methods) {
    prepare_callable(*m.slot, m.name, m.doc, std::string(parts.name) + "." + m.name, m.entry,
                     m.borrow);
    Ref function = check(PyCFunction_NewEx(&m.slot->def, nullptr, module.get()));
    // A built-in function does not bind to an instance by itself; the instance-method wrapper
    // makes the receiver arrive as `args[0]`. The static wrapper passes none.
    Ref bound = m.kind == MethodKind::Static ? check(PyStaticMethod_New(function.get()))
                                             : check(PyInstanceMethod_New(function.get()));
    check(PyObject_SetAttrString(type.get(), m.name, bound.get()));
  }
  // Set after the table's methods, so these replace a `__reduce__` or `__reduce_ex__` listed
  // there.
  for (PyMethodDef& def : refuse_pickle_defs) {
    Ref function = check(PyCFunction_NewEx(&def, nullptr, module.get()));
    Ref bound = check(PyInstanceMethod_New(function.get()));
    check(PyObject_SetAttrString(type.get(), def.ml_name, bound.get()));
  }
  // Gives up ownership without dropping the reference, which keeps the type alive for the caller.
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace vorla_rs::bind
