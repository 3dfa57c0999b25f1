#include "vorla_rs/execute/answer.hpp"

#include "vorla_rs/pipeline/value_convert.hpp"

namespace vorla_rs {

bind::Ref to_python(const engine_client::ApiResponse& response) {
  using Kind = engine_client::ApiResponse::Kind;
  switch (response.kind) {
    case Kind::Json:
      return json_value_to_python(response.json);
    case Kind::Text:
      return bind::check(PyUnicode_DecodeUTF8(response.data.data(),
                                              static_cast<Py_ssize_t>(response.data.size()), "replace"));
    case Kind::Bytes:
      break;
  }
  return bind::check(
      PyBytes_FromStringAndSize(response.data.data(), static_cast<Py_ssize_t>(response.data.size())));
}

}  // namespace vorla_rs
