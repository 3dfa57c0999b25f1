// Module start-up: one module object per process, built once by running the
// registration table after the log bridge is installed.
#pragma once

#include <span>
#include <string_view>

#include "vorla_base/version.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

inline constexpr const char* kModuleName = "_vorla_rs";
inline constexpr std::string_view kVersion = vorla_base::kVersion;

// Returns a new reference to the module, made on the first call and cached
// in `slot`, or nullptr with an exception set. The body imports `logging`,
// installs the log bridge and runs `steps` in order. After a failure the slot
// stays empty and a later call starts again on a new module object.
PyObject* start_module(PyModuleDef& def, std::span<const bind::ModuleStep> steps,
                       bind::Forever& slot);

// `PyInit__vorla_rs`.
PyObject* module_init();

// The step that adds `__version__`.
void add_version(bind::Module& m);

}  // namespace vorla_rs
