// Test-only module: the compact JSON of an Expression or Condition object of
// _vorla_rs, so that tests can see the tree an object stands for.
#include <string>

#include "probe_module.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/expression_json.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/model_make.hpp"

using namespace vorla_rs::bind;
using vorla_rs::PyCondition;
using vorla_rs::PyExpression;

namespace {

// This library has its own copy of the binding code, whose class objects
// are not the ones _vorla_rs made: objects are recognised by the classes of
// the imported _vorla_rs and read through the same layout, live ones only
// (an object made without its constructor holds no payload).
Forever expression_class, condition_class;

template <class T>
const T* payload(PyObject* o, const Forever& cls) {
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(cls.get()))) return nullptr;
  auto* inst = reinterpret_cast<Instance<T>*>(o);
  if (inst->alive != kAlive) throw TypeError("to_json() takes a live Expression or Condition");
  return &inst->value;
}

// to_json(obj): an Expression is written as an expression, a Condition as
// its condition.
Ref to_json(Args& a) {
  std::string out;
  vorla_client::json::CompactWriter writer(out);
  if (const auto* e = payload<PyExpression>(a[0], expression_class)) {
    vorla_client::json::write(writer, vorla_rs::materialize(*e->inner));
  } else if (const auto* c = payload<PyCondition>(a[0], condition_class)) {
    vorla_client::json::write(writer, vorla_rs::mk::condition_of(vorla_rs::materialize(*c->inner)));
  } else {
    throw TypeError("to_json() takes an Expression or a Condition");
  }
  return to_py(out);
}

const FunctionDef kToJson = function<&to_json>(
    "to_json", "to_json(obj)\n--\n\nThe compact JSON of an Expression or Condition object.");

PyModuleDef probe_def =
    vorla_probe::module_def("_vorla_expr_probe", "Expression trees as JSON, for the tests.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_expr_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    Ref owner = check(PyImport_ImportModule("_vorla_rs"));
    expression_class = Forever(check(PyObject_GetAttrString(owner.get(), "Expression")));
    condition_class = Forever(check(PyObject_GetAttrString(owner.get(), "Condition")));
    mod.add(kToJson);
  });
}
