#include "vorla_rs/module.hpp"

#include "vorla_rs/config/vorla_config.hpp"
#include "vorla_rs/expressions/enums.hpp"
#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/functions.hpp"
#include "vorla_rs/execute/execute.hpp"
#include "vorla_rs/execute/token_saves.hpp"
#include "vorla_rs/log_bridge.hpp"
#include "vorla_rs/pipeline/breakdown_builder.hpp"
#include "vorla_rs/pipeline/contexts.hpp"
#include "vorla_rs/pipeline/node_metadata.hpp"
#include "vorla_rs/pipeline/source_nodes.hpp"
#include "vorla_rs/pipeline/table_builder.hpp"
#include "vorla_rs/pipeline/unpivot_builder.hpp"
#include "vorla_rs/expressions/when_then.hpp"

namespace vorla_rs {

using bind::add_class;
using bind::add_function;
using bind::check;
using bind::Ref;

PyObject* start_module(PyModuleDef& def, std::span<const bind::ModuleStep> steps,
                       bind::Forever& slot) {
  return bind::guard(
      [&] {
        bind::refuse_subinterpreter(def.m_name);
        if (slot) return Py_NewRef(slot.get());
        Ref module = check(PyModule_Create(&def));
        Ref logging = Ref::steal(PyImport_ImportModule("logging"));
        if (!logging) {
          bind::PythonError cause;
          throw bind::Panic("Failed to initialize python logging: " + cause.text());
        }
        install_log_bridge(logging.get());
        register_token_save_wait();
        bind::Module m(module.get());
        for (bind::ModuleStep step : steps) step(m);
        slot = bind::Forever(Ref::borrow(module.get()));
        return module.release();
      },
      static_cast<PyObject*>(nullptr));
}

void add_version(bind::Module& m) {
  m.add("__version__", bind::to_py(kVersion).get());
}

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "Describe tabular data pipelines and run them on the remote calculation engine.",
    // m_size 0 with our own cache: CPython then calls PyInit again on a
    // re-import and gets this same module back (-1 would give a copy).
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Everything the module holds, in this order (its `__all__` order). Add a
// class or function at its place: `&add_class<PyTableBuilder>,` or
// `&add_function<kSqlColumn>,`. The comments mark where the names not built
// yet belong.
const bind::ModuleStep kRegistration[] = {
    &add_version,
    &add_class<PyDataType>,
    &add_class<PyVorlaConfig>,
    &add_class<PyExpression>,
    &add_class<PyCondition>,
    &add_class<PyWhenBuilder>,
    &add_class<PyThenBuilder>,
    &add_class<PyChainedWhenBuilder>,
    &add_class<PyTableBuilder>,
    &add_source_node_class,  // SourceNode with SourceNode.SqlNode and SourceNode.HttpNode
    &add_class<PySqlValueNode>,
    &add_class<PyForkContext>,
    &add_class<PyForkBranchBuilder>,
    &add_class<PyPartitionContext>,
    &add_class<PyPartitionBranchBuilder>,
    &add_class<PyBreakdownBuilder>,
    &add_class<PyUnpivotBuilder>,
    &add_class<PyNodeMetadata>,
    &register_data_types_module,  // DataType, PyDataType (again)
    &register_join_mode_module,   // JoinMode, PyJoinMode
    &add_function<kCol>,
    &add_function<kLeftCol>,
    &add_function<kRightCol>,
    &add_function<kLitStr>,
    &add_function<kLitInt>,
    &add_function<kLitFloat>,
    &add_function<kLitBool>,
    &add_function<kLitDate>,
    &add_function<kLitDatetime>,
    &add_function<kLitValue>,
    &add_function<kWhenCondition>,
    &add_function<kRowIndex>,
    &add_function<kLen>,
    &add_function<kSqlColumn>,
    &add_function<kHttpColumn>,
    &add_function<kExecuteNodes>,
    &add_function<kResetRustLogFilter>,
};

// The module, once made; kept for the process.
bind::Forever cached_module;

}  // namespace

PyObject* module_init() {
  return start_module(module_def, kRegistration, cached_module);
}

}  // namespace vorla_rs
