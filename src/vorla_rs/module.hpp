#pragma once

#include "vorla_rs/bind/compat.hpp"

namespace vorla_rs {

inline constexpr const char* kModuleName = "_vorla_rs";
inline constexpr const char* kVersion = "0.6.0";  // == vorla_client::kVersion

// Returns a new reference to the (cached) module, or nullptr with an
// exception set.
PyObject* module_init();

}  // namespace vorla_rs
