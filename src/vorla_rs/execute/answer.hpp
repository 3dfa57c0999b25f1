// The engine's decoded answer as a Python value: JSON as Python objects,
// text as str, Parquet as bytes.
#pragma once

#include "engine_client/calculation.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// Needs the interpreter lock. A JSON answer's text is dropped before its
// objects are made where it is not read again.
bind::Ref to_python(engine_client::ApiResponse&& response);

}  // namespace vorla_rs
