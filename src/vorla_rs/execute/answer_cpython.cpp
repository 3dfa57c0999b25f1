// CPython's road of JSON answers (answer_road.hpp): the build gives this
// file to CPython's modules only. Answers are read as documents, from which
// the objects are made in one pass (json_values/document_to_python.hpp).
#include "vorla_rs/execute/answer_road.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::CPython, "CPython's road only");

engine_client::JsonReading road::json_reading() {
  return engine_client::JsonReading::Document;
}

bind::Ref road::answer_from_text(engine_client::ApiResponse&) {
  return {};
}

}  // namespace vorla_rs
