// Test-only module: the enum factory and the data-type and join-mode readers,
// which the module's own functions reach only through later bindings.
#include <string_view>

#include "probe_module.hpp"
#include "vorla_rs/expressions/enums.hpp"

using namespace vorla_rs::bind;

namespace {

// Argument 1 is passed on as the raw Python object, so its shape is judged by the factory and not
// here; only the name and the flag are converted first.
Ref create_str_enum(Args& a) {
  return vorla_rs::create_str_enum(a.get<std::string_view>(0), a[1], a.get<bool>(2));
}

// The reader's result is turned back into its name, so a test can compare plain text and see which
// data type an accepted spelling led to.
Ref read_data_type(Args& a) {
  return to_py(vorla_client::data_type_name(vorla_rs::extract_data_type(a[0])));
}

Ref read_join_mode(Args& a) {
  return to_py(vorla_client::join_mode_name(vorla_rs::extract_join_mode(a[0])));
}

// The signature inside the text is the one place here that gives parameter names and defaults; its
// order must match the indexes that the function reads from its arguments.
const FunctionDef kCreateStrEnum = function<&create_str_enum>(
    "create_str_enum",
    "create_str_enum(name, members, force_source=False)\n--\n\nA string-enum class.");
const FunctionDef kReadDataType = function<&read_data_type>(
    "read_data_type", "read_data_type(data_type)\n--\n\nThe data type named by the argument.");
const FunctionDef kReadJoinMode = function<&read_join_mode>(
    "read_join_mode", "read_join_mode(join_mode)\n--\n\nThe join mode named by the argument.");

PyModuleDef probe_def = vorla_probe::module_def("_vorla_enum_probe", "Enum probe.");

}  // namespace

PyMODINIT_FUNC PyInit__vorla_enum_probe(void) {
  return vorla_probe::start(probe_def, [](Module& mod) {
    mod.add(kCreateStrEnum);
    mod.add(kReadDataType);
    mod.add(kReadJoinMode);
  });
}
