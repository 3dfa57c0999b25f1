// The calculation request: a node list, the node to calculate, parameters
// and an optional output name posted to the engine, and its answer decoded
// by the requested format.
//
//   auto answer = send_single_calculation(*client, std::move(nodes), "tbl", {}, ResponseFormat::Json,
//                                         std::nullopt, RequestOverrides{});
//   if (!answer) raise("API request failed: " + answer.message());
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_client/text/encoding.hpp"
#include "vorla_base/result.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/json/document.hpp"
#include "vorla_client/json/value.hpp"

namespace engine_client {

class VorlaApiClient;

enum class ResponseFormat : std::uint8_t { Json, Csv, Table, Parquet };

// The text lower-cased in full Unicode and matched exactly; the error text
// quotes the text as given.
vorla_base::Result<ResponseFormat> parse_response_format(std::string_view text);
// "Json", "Csv", "Table", "Parquet".
std::string_view debug_name(ResponseFormat format);

// The decoded answer: a JSON value (the "result" member when the body is an
// object that has one), text, or bytes. A JSON body is read into a flat
// document, which the answer keeps with the body's text; the value is a
// view into the document. A body kept as text alone (see JsonReading) has
// neither document nor value.
struct ApiResponse {
  enum class Kind : std::uint8_t { Json, Text, Bytes };
  Kind kind = Kind::Json;
  vorla_client::json::Document document;
  const vorla_client::json::Cell* json_cell = nullptr;  // null: the text alone
  std::string data;  // Text: UTF-8 (see Utf8Check); Bytes: the body unchanged; Json: the body

  // Json only, with a document.
  vorla_client::json::ValueRef json() const noexcept { return vorla_client::json::ValueRef(json_cell); }
};

// How a JSON body is kept: read into the document, or kept as text alone,
// neither read nor checked, for a caller that reads it itself (and reads
// it with json_answer where its own reader cannot).
enum class JsonReading : std::uint8_t { Document, Text };

// A JSON body as the answer above; the error text of a body that is not
// JSON is the one the calculation request reports.
vorla_base::Result<ApiResponse> json_answer(std::string body,
                                              JsonReading reading = JsonReading::Document);

struct RequestOverrides {
  std::optional<std::string> base_url;
  // Sent verbatim as the Authorization value.
  std::optional<std::string> authorization;
  std::optional<std::uint64_t> timeout_seconds;
};

// Parameters by name, in ascending byte order of the names.
using ParamMap = std::map<std::string, vorla_client::json::Value>;

vorla_base::Result<ApiResponse> send_single_calculation(
    const VorlaApiClient& client, std::vector<vorla_client::Node> nodes, std::string target_node_name,
    ParamMap params, ResponseFormat format, std::optional<std::string> output,
    const RequestOverrides& overrides, JsonReading reading = JsonReading::Document,
    text::Utf8Check text_utf8 = text::Utf8Check::Here);

// The body as text by the charset of `content_type` (UTF-8 when none or an
// unknown one is named); a byte order mark overrides the charset and is
// dropped; undecodable bytes become U+FFFD (for UTF-8, see Utf8Check).
// UTF-8 is the body itself, moved.
std::string decode_text(std::string body, const std::optional<std::string>& content_type,
                        text::Utf8Check utf8 = text::Utf8Check::Here);

}  // namespace engine_client
