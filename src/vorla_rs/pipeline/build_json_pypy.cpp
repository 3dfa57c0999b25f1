// PyPy's road of build_json's text (build_json_road.hpp): the build gives
// this file to PyPy's modules only. PyPy's strs cannot be written in place,
// so every text goes through the buffer and is decoded once.
#include "vorla_rs/pipeline/build_json_road.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");

bind::Ref road::written_into_str(vorla_client::dsl::TableBuilder&, std::size_t&, WriteNodeList) {
  return {};
}

bind::Ref road::str_of(const vorla_client::json::ByteBuffer& text) {
  return bind::to_py(text.view());
}

}  // namespace vorla_rs
