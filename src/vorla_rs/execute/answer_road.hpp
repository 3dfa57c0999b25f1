// Where a JSON answer takes a road of its interpreter's own on its way to
// Python objects. Each interpreter's road is a file, answer_cpython.cpp and
// answer_pypy.cpp, and src/vorla_rs/CMakeLists.txt gives each module the one
// of its interpreter; everything else is common (answer.cpp). Both need the
// interpreter lock.
#pragma once

#include "engine_client/calculation.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/road.hpp"

namespace vorla_rs::road {

// How JSON answers are best kept (answer.hpp's json_reading).
engine_client::JsonReading json_reading();

// The objects of a JSON answer kept as text alone, or null where the text
// goes down the common road, as a document: the body is then still in the
// response.
bind::Ref answer_from_text(engine_client::ApiResponse& response);

}  // namespace vorla_rs::road
