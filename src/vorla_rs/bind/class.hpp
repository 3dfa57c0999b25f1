// Native classes, methods, properties, slots and module functions.
//
// A class is a C++ payload struct plus a table; one Python method is one table
// line plus one ordinary function:
//
//   struct PyCounter {
//     std::int64_t n = 0;
//     static ClassDef<PyCounter> describe();
//   };
//   PyCounter make(Args& a) { return {a.get<std::int64_t>(0)}; }
//   Ref add(Self<PyCounter> self, Args& a) {
//     self->n += a.get<std::int64_t>(0);
//     return self.ref();
//   }
//   Ref value(Self<PyCounter> self) { return to_py(self->n); }
//   ClassDef<PyCounter> PyCounter::describe() {
//     static const MethodDef methods[] = {
//         method<&add>("add", "add($self, step=1)\n--\n\nAdds step.", Borrow::Exclusive)};
//     static const PropertyDef properties[] = {property<&value>("value", "The count.")};
//     return {"Counter", "Counter(start)\n--\n\nA counter.", &make, methods, properties};
//   }
//
// The type object is built on first use (`Class<PyCounter>::type()`) and kept
// for the process. Methods go on the type as
// PyInstanceMethod_New(PyCFunction_NewEx(def, nullptr, module name)), which
// keeps docstrings and text signatures on both interpreters; the receiver
// arrives as the first argument and is checked here. Every entry point runs
// in this order: argument binding, the receiver check ("'{}' object cannot be
// converted to '{}'"), the borrow ("Already borrowed" / "Already mutably
// borrowed"), then the function, which converts its arguments. Without a
// constructor, calling the class raises "cannot create '{module}.{name}'
// instances". Slot functions (`slot<Py_tp_repr, &repr>()`) check their
// receiver too: PyPy calls slot wrappers with any object.
//
// Every class built here refuses copying and pickling (copy.copy,
// copy.deepcopy, pickle) with TypeError "cannot pickle '{name}' object" on
// both interpreters: build_type gives it __reduce__ and __reduce_ex__ that
// raise, so nothing in the class's table is needed. An instance made without
// the constructor (PyPy's object.__new__) is never live: every entry point
// refuses it through `cast`, which checks the live mark.
#pragma once

#include <concepts>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "vorla_rs/bind/args.hpp"
#include "vorla_rs/bind/native_memory.hpp"

namespace vorla_rs::bind {

// The module name that prefixes type names and sets functions' __module__.
const char* module_name() noexcept;
void set_module_name(const char* name) noexcept;  // before building any type

enum class Borrow : std::uint8_t { None, Shared, Exclusive };

struct InstanceHead {
  PyObject ob_base;
  std::int32_t borrow;  // > 0: shared borrows, -1: exclusive, 0: free
  std::uint32_t alive;  // kAlive while the payload is constructed
};
inline constexpr std::uint32_t kAlive = 0x5eed1e55u;

template <class T>
struct Instance : InstanceHead {
  T value;
};

// Holds a borrow of one object; refuses with RuntimeError when it conflicts.
class BorrowGuard {
 public:
  BorrowGuard(InstanceHead& head, Borrow kind) : head_(&head), kind_(kind) {
    if (kind == Borrow::Shared) {
      if (head.borrow < 0) throw RuntimeError("Already mutably borrowed");
      ++head.borrow;
    } else if (kind == Borrow::Exclusive) {
      if (head.borrow != 0) throw RuntimeError("Already borrowed");
      head.borrow = -1;
    }
  }
  ~BorrowGuard() {
    if (kind_ == Borrow::Shared)
      --head_->borrow;
    else if (kind_ == Borrow::Exclusive)
      head_->borrow = 0;
  }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;

 private:
  InstanceHead* head_;
  Borrow kind_;
};

// A checked receiver: the payload and the Python object (borrowed).
template <class T>
class Self {
 public:
  explicit Self(PyObject* o) noexcept : obj_(o) {}
  T& operator*() const noexcept { return reinterpret_cast<Instance<T>*>(obj_)->value; }
  T* operator->() const noexcept { return &**this; }
  PyObject* object() const noexcept { return obj_; }
  Ref ref() const noexcept { return Ref::borrow(obj_); }  // "return self"
  InstanceHead& head() const noexcept { return *reinterpret_cast<InstanceHead*>(obj_); }

 private:
  PyObject* obj_;
};

// ---- table lines ---------------------------------------------------------

using FastFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Per-callable storage the C entry point finds its signature in.
struct CallableSlot {
  PyMethodDef def{};
  Signature sig;
  Borrow borrow = Borrow::None;
  bool ready = false;
};
template <auto Fn>
inline CallableSlot callable_slot;

enum class MethodKind : std::uint8_t { Instance, Static };

struct MethodDef {
  const char* name;
  const char* doc;  // "name($self, a, b=None)\n--\n\n..." (static: "name(a)\n--\n\n...")
  Borrow borrow;
  MethodKind kind;
  CallableSlot* slot;
  FastFn entry;
};

struct FunctionDef {
  const char* name;
  const char* doc;  // "name(a, b=None)\n--\n\n..."
  CallableSlot* slot;
  FastFn entry;
};

struct PropertyDef {
  const char* name;
  const char* doc;
  getter get;
  setter set;  // null: read-only
};

template <class T>
struct ClassDef {
  const char* name;  // Python name, e.g. "NodeMetadata"
  const char* doc;   // starts with "Name(params)\n--\n\n" when there is a constructor
  T (*constructor)(Args&) = nullptr;  // null: the class cannot be called
  std::span<const MethodDef> methods = {};
  std::span<const PropertyDef> properties = {};
  std::span<const PyType_Slot> slots = {};
  // A class of ours this one derives from (its payload must be a base of T
  // with no members added), and whether Python may derive from this one.
  PyTypeObject* (*base)() = nullptr;
  bool subclassable = false;
};

template <class T>
concept BoundClass = requires {
  T::describe();
};

// ---- building types (class.cpp) -------------------------------------------

struct TypeParts {
  const char* name;
  const char* doc;
  int basicsize;
  destructor dealloc;
  newfunc new_entry;  // null: a raising tp_new
  std::span<const MethodDef> methods;
  std::span<const PropertyDef> properties;
  std::span<const PyType_Slot> slots;
  PyTypeObject* base = nullptr;
  bool subclassable = false;
};
// A new type object kept for the process; throws on failure.
PyTypeObject* build_type(const TypeParts& parts);
void prepare_callable(CallableSlot& slot, const char* name, const char* doc, std::string display,
                      FastFn entry, Borrow borrow);
[[noreturn]] void wrong_receiver(PyObject* o, PyTypeObject* type);

// The native bytes behind a new object, for PyPy's collector
// (native_memory.hpp): the payload's own estimate of its heap when it has one
// (`std::size_t heap_bytes() const`), else that of a small tree node.
inline constexpr std::size_t kTypicalPayloadHeap = 160;
template <class T>
std::size_t native_bytes(const T& value) noexcept {
  if constexpr (requires {
                  { value.heap_bytes() } -> std::convertible_to<std::size_t>;
                })
    return sizeof(Instance<T>) + value.heap_bytes();
  else
    return sizeof(Instance<T>) + kTypicalPayloadHeap;
}

template <class T>
class Class {
 public:
  // The type object, built on first use and kept for the process.
  static PyTypeObject* type() {
    if (type_ == nullptr) {
      ClassDef<T> def = T::describe();
      if (def.constructor != nullptr) {
        constructor_ = def.constructor;
        constructor_sig_ = Signature::parse(std::string(def.name) + ".__new__", def.doc);
      }
      PyTypeObject* t = build_type({def.name, def.doc, static_cast<int>(sizeof(Instance<T>)),
                                    &dealloc, def.constructor ? &new_entry : nullptr, def.methods,
                                    def.properties, def.slots, def.base ? def.base() : nullptr,
                                    def.subclassable});
      if (type_ == nullptr) type_ = t;  // a racing build (the lock was released) loses
    }
    return type_;
  }
  static PyObject* type_object() { return reinterpret_cast<PyObject*>(type()); }

  // The payload of a live instance (subclasses count), else nullptr.
  static T* cast(PyObject* o) noexcept {
    if (!is_instance(o)) return nullptr;
    auto* inst = reinterpret_cast<Instance<T>*>(o);
    return inst->alive == kAlive ? &inst->value : nullptr;
  }
  // A checked receiver or argument, else TypeError "'{}' object cannot be converted to '{}'".
  static Self<T> self(PyObject* o) {
    if (cast(o) == nullptr) wrong_receiver(o, type());
    return Self<T>(o);
  }
  // A copy of the payload, taken under a shared borrow.
  static T copy(PyObject* o) {
    Self<T> s = self(o);
    BorrowGuard b(s.head(), Borrow::Shared);
    return *s;
  }
  // A new instance holding `value`.
  static Ref create(T value) {
    PyTypeObject* t = type();
    Ref o = check(PyType_GenericAlloc(t, 0));
    auto* inst = reinterpret_cast<Instance<T>*>(o.get());
    inst->borrow = 0;
    inst->alive = 0;
    ::new (static_cast<void*>(&inst->value)) T(std::move(value));
    inst->alive = kAlive;
    if constexpr (kNoteNativeMemory) note_native_bytes(native_bytes(inst->value));
    return o;
  }

 private:
  // Whether `o` is of this type or of a subtype. Only a type that allows
  // subclasses asks the interpreter: on PyPy PyType_IsSubtype is a call into
  // the interpreter, which every refused argument paid (an int given to
  // then(), an Expression tried as a Condition first). A type without
  // Py_TPFLAGS_BASETYPE has no live instances of another type: CPython
  // refuses to derive from it, and what PyPy lets Python derive from it is
  // made without the constructor, so it is never live.
  static bool is_instance(PyObject* o) noexcept {
    PyTypeObject* t = type_;
    if (t == nullptr) return false;
    if (Py_TYPE(o) == t) return true;
    return (t->tp_flags & Py_TPFLAGS_BASETYPE) != 0 && PyType_IsSubtype(Py_TYPE(o), t) != 0;
  }
  static void dealloc(PyObject* o) {
    auto* inst = reinterpret_cast<Instance<T>*>(o);
    PyTypeObject* t = Py_TYPE(o);
    if (inst->alive == kAlive) {
      inst->alive = 0;
      inst->value.~T();
    }
    // The field itself, not PyType_GetSlot: on PyPy that is a call into the
    // interpreter at every object's end.
    t->tp_free(o);
    Py_DECREF(t);
  }
  static PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guard(
        [&] {
          collect_if_due();
          Args a(constructor_sig_, args, kwargs);
          return create(constructor_(a)).release();
        },
        static_cast<PyObject*>(nullptr));
  }

  static inline PyTypeObject* type_ = nullptr;
  static inline T (*constructor_)(Args&) = nullptr;
  static inline Signature constructor_sig_;
};

// Arguments and readers of our classes: a checked handle, or a copy.
template <BoundClass T>
struct From<Self<T>> {
  static Self<T> convert(PyObject* o) { return Class<T>::self(o); }
};
template <BoundClass T>
struct From<T> {
  static T convert(PyObject* o) { return Class<T>::copy(o); }
};

// ---- entry points --------------------------------------------------------

template <class F>
struct FnTraits;
template <class T>
struct FnTraits<Ref (*)(Self<T>, Args&)> {
  using Payload = T;
};
template <class T>
struct FnTraits<Ref (*)(Self<T>)> {
  using Payload = T;
};
template <class T>
struct FnTraits<Ref (*)(Self<T>, PyObject*, int)> {
  using Payload = T;
};
template <class T>
struct FnTraits<Py_hash_t (*)(Self<T>)> {
  using Payload = T;
};
template <class T, class V>
struct FnTraits<void (*)(Self<T>, V)> {
  using Payload = T;
  using Value = V;
};

template <auto Fn>
PyObject* method_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  using T = typename FnTraits<decltype(Fn)>::Payload;
  return guard(
      [&]() -> PyObject* {
        collect_if_due();
        const CallableSlot& s = callable_slot<Fn>;
        if (nargs < 1) throw TypeError("unbound method " + s.sig.display + "() needs an argument");
        Args a(s.sig, args + 1, static_cast<std::size_t>(nargs - 1), kwnames);
        Self<T> self = Class<T>::self(args[0]);
        BorrowGuard b(self.head(), s.borrow);
        return Fn(self, a).release();
      },
      static_cast<PyObject*>(nullptr));
}

template <auto Fn>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard(
      [&]() -> PyObject* {
        collect_if_due();
        Args a(callable_slot<Fn>.sig, args, static_cast<std::size_t>(nargs), kwnames);
        return Fn(a).release();
      },
      static_cast<PyObject*>(nullptr));
}

// Ref fn(Self<T>, Args&): an instance method.
template <auto Fn>
MethodDef method(const char* name, const char* doc, Borrow borrow) {
  return {name, doc, borrow, MethodKind::Instance, &callable_slot<Fn>, &method_entry<Fn>};
}
// Ref fn(Args&): a static method.
template <auto Fn>
MethodDef static_method(const char* name, const char* doc) {
  return {name, doc, Borrow::None, MethodKind::Static, &callable_slot<Fn>, &function_entry<Fn>};
}
// Ref fn(Args&): a module function.
template <auto Fn>
FunctionDef function(const char* name, const char* doc) {
  return {name, doc, &callable_slot<Fn>, &function_entry<Fn>};
}

template <auto Get>
PyObject* getter_entry(PyObject* o, void*) {
  using T = typename FnTraits<decltype(Get)>::Payload;
  return guard(
      [&] {
        Self<T> self = Class<T>::self(o);
        BorrowGuard b(self.head(), Borrow::Shared);
        return Get(self).release();
      },
      static_cast<PyObject*>(nullptr));
}

// The new value is converted (named "value" in errors) before the exclusive borrow.
template <auto Set>
int setter_entry(PyObject* o, PyObject* value, void*) {
  using Traits = FnTraits<decltype(Set)>;
  using T = typename Traits::Payload;
  using V = std::remove_cvref_t<typename Traits::Value>;
  return guard(
      [&] {
        Self<T> self = Class<T>::self(o);
        if (value == nullptr) throw AttributeError("can't delete attribute");
        V v = with_argument_name("value", [&] { return From<V>::convert(value); });
        BorrowGuard b(self.head(), Borrow::Exclusive);
        Set(self, std::move(v));
        return 0;
      },
      -1);
}

// Ref get(Self<T>) under a shared borrow; void set(Self<T>, V) under an exclusive one.
template <auto Get>
PropertyDef property(const char* name, const char* doc) {
  return {name, doc, &getter_entry<Get>, nullptr};
}
template <auto Get, auto Set>
PropertyDef property(const char* name, const char* doc) {
  return {name, doc, &getter_entry<Get>, &setter_entry<Set>};
}

// Type slots, by the function's shape:
//   Ref fn(Self<T>)                  unary (tp_repr, tp_str, nb_negative, ...), shared borrow
//   Ref fn(PyObject*, PyObject*)     binary (nb_add, ...): fn finds out which operand is ours
//   Ref fn(Self<T>, PyObject*, int)  tp_richcompare, shared borrow; NotImplemented for a foreign
//   receiver Py_hash_t fn(Self<T>)            tp_hash, shared borrow
template <auto Fn>
PyObject* unary_entry(PyObject* o) {
  using T = typename FnTraits<decltype(Fn)>::Payload;
  return guard(
      [&] {
        Self<T> self = Class<T>::self(o);
        BorrowGuard b(self.head(), Borrow::Shared);
        return Fn(self).release();
      },
      static_cast<PyObject*>(nullptr));
}
template <auto Fn>
PyObject* binary_entry(PyObject* a, PyObject* b) {
  return guard(
      [&] {
        collect_if_due();
        return Fn(a, b).release();
      },
      static_cast<PyObject*>(nullptr));
}
template <auto Fn>
PyObject* richcompare_entry(PyObject* o, PyObject* other, int op) {
  using T = typename FnTraits<decltype(Fn)>::Payload;
  return guard(
      [&] {
        collect_if_due();
        if (Class<T>::cast(o) == nullptr) return Py_NewRef(Py_NotImplemented);
        Self<T> self(o);
        BorrowGuard b(self.head(), Borrow::Shared);
        return Fn(self, other, op).release();
      },
      static_cast<PyObject*>(nullptr));
}
template <auto Fn>
Py_hash_t hash_entry(PyObject* o) {
  using T = typename FnTraits<decltype(Fn)>::Payload;
  return guard(
      [&] {
        Self<T> self = Class<T>::self(o);
        BorrowGuard b(self.head(), Borrow::Shared);
        Py_hash_t h = Fn(self);
        return h == -1 ? -2 : h;
      },
      static_cast<Py_hash_t>(-1));
}

template <int Id, auto Fn>
PyType_Slot slot() {
  using F = decltype(Fn);
  if constexpr (std::is_same_v<F, Ref (*)(PyObject*, PyObject*)>) {
    return {Id, reinterpret_cast<void*>(&binary_entry<Fn>)};
  } else if constexpr (std::is_same_v<F, Py_hash_t (*)(Self<typename FnTraits<F>::Payload>)>) {
    return {Id, reinterpret_cast<void*>(&hash_entry<Fn>)};
  } else if constexpr (std::is_same_v<F, Ref (*)(Self<typename FnTraits<F>::Payload>, PyObject*,
                                                 int)>) {
    return {Id, reinterpret_cast<void*>(&richcompare_entry<Fn>)};
  } else {
    return {Id, reinterpret_cast<void*>(&unary_entry<Fn>)};
  }
}

}  // namespace vorla_rs::bind
