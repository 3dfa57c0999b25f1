#include "vorla_rs/execute/answer.hpp"

#include <string>
#include <utility>

#include "vorla_rs/execute/answer_road.hpp"
#include "vorla_rs/json_values/convert.hpp"

namespace vorla_rs {
namespace {

vorla_base::Result<bind::Ref> json_to_python(engine_client::ApiResponse& response) {
  if (response.json_cell == nullptr) {
    if (bind::Ref made = road::answer_from_text(response)) return made;
    vorla_base::Result<engine_client::ApiResponse> document = vorla_base::Error{};
    {
      bind::ReleaseGil unlocked;
      document = engine_client::json_answer(std::move(response.data));
    }
    if (!document) return std::move(document).error();
    response = std::move(*document);
  }
  // Only the document is read from here on: the text goes first, which
  // lowers the peak while the objects are made.
  std::string().swap(response.data);
  return json_value_to_python(response.json());
}

}  // namespace

engine_client::JsonReading json_reading() {
  return road::json_reading();
}

vorla_base::Result<bind::Ref> to_python(engine_client::ApiResponse&& response) {
  using Kind = engine_client::ApiResponse::Kind;
  switch (response.kind) {
    case Kind::Json:
      return json_to_python(response);
    case Kind::Text:
      // UTF-8 left unchecked on the way here (Utf8Check::ByCaller): the
      // interpreter's reader replaces each maximal ill-formed part with one
      // U+FFFD, as the Encoding Standard does.
      return bind::check(PyUnicode_DecodeUTF8(response.data.data(),
                                              static_cast<Py_ssize_t>(response.data.size()), "replace"));
    case Kind::Bytes:
      break;
  }
  return bind::check(
      PyBytes_FromStringAndSize(response.data.data(), static_cast<Py_ssize_t>(response.data.size())));
}

}  // namespace vorla_rs
