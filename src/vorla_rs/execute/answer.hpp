// The engine's decoded answer as a Python value: JSON as Python objects,
// text as str, Parquet as bytes.
#pragma once

#include "engine_client/calculation.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// How JSON answers for to_python are best kept: as text alone where the
// interpreter's own reader makes the objects, else as a document. Needs the
// interpreter lock.
engine_client::JsonReading json_reading();

// Needs the interpreter lock. A JSON answer's text is dropped before its
// objects are made where it is not read again. An answer kept as text
// alone is read here, and one that is not JSON fails with the message of
// the document reading.
vorla_base::Result<bind::Ref> to_python(engine_client::ApiResponse&& response);

}  // namespace vorla_rs
