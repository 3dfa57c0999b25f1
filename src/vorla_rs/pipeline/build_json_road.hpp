// Where build_json's text becomes a str, each interpreter by a road of its
// own: build_json_cpython.cpp and build_json_pypy.cpp, one of which
// src/vorla_rs/CMakeLists.txt gives each module; the rest is common
// (table_builder.cpp). Both need the interpreter lock.
#pragma once

#include <cstddef>

#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/road.hpp"

namespace vorla_rs::road {

// Writes the node list of `pipeline` into `out`, or raises.
using WriteNodeList = void (*)(vorla_client::json::TextBuffer& out,
                               vorla_client::dsl::TableBuilder& pipeline);

// The text that `write` writes straight into a str, where the interpreter
// does so for a text of the size of the last one (`last_size`, updated);
// null where the text goes the common road, through a buffer.
bind::Ref written_into_str(vorla_client::dsl::TableBuilder& pipeline, std::size_t& last_size,
                           WriteNodeList write);

// The str of a text written into a buffer.
bind::Ref str_of(const vorla_client::json::ByteBuffer& text);

}  // namespace vorla_rs::road
