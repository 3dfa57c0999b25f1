#include "engine_client/calculation.hpp"

#include "engine_client/api_client.hpp"
#include "engine_client/auth/authorization.hpp"
#include "engine_client/http/interrupt.hpp"
#include "engine_client/http/secret_mask.hpp"
#include "vorla_base/wait.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/text_escape.hpp"
#include "vorla_base/unicode_lower.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/writer.hpp"

namespace engine_client {

namespace json = vorla_client::json;
namespace log = vorla_base::log;
using vorla_base::Error;
using vorla_base::Result;

namespace {

constexpr std::string_view kTarget = "_vorla_rs::api_client";

std::string params_debug(const ParamMap& params) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) out += ", ";
    first = false;
    vorla_base::append_quoted_literal(out, name);
  }
  out += ']';
  return out;
}

// The request body; on a node the writer refuses, the writer's message.
Result<std::string> request_body(const std::vector<vorla_client::Node>& nodes, std::string_view target,
                                 const ParamMap& params, const std::optional<std::string>& output) {
  std::string body = "{\"graph_nodes\":";
  if (auto written = vorla_client::append_node_list_compact(body, nodes); !written) {
    return std::move(written).error();
  }
  body += ",\"target_node_name\":";
  json::append_quoted(body, target);
  body += ",\"params\":{";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) body += ',';
    first = false;
    json::append_quoted(body, name);
    body += ':';
    json::CompactWriter writer(body);
    json::write_json(writer, value);
  }
  body += '}';
  if (output) {
    body += ",\"output\":";
    json::append_quoted(body, *output);
  }
  body += '}';
  return body;
}

std::string_view accept_for(ResponseFormat format) {
  switch (format) {
    case ResponseFormat::Json:
      return "application/json";
    case ResponseFormat::Csv:
      return "text/csv";
    case ResponseFormat::Table:
      return "text/plain";
    case ResponseFormat::Parquet:
      break;
  }
  return "application/parquet";
}

// An error answer's body as its record and error text show it: "Unknown
// error" when it could not be read; otherwise decoded, with what it echoes
// of the request's secrets masked (before the cut, so that a secret cut in
// two shows neither part), and past
// kErrorBodyLimit bytes cut before the first character that would not fit
// whole, followed by the body's size. A body of hundreds of megabytes thus
// costs a few kilobytes of text, not copies of itself.
constexpr std::size_t kErrorBodyLimit = 8 * 1024;

std::string error_body_text(http::Response& answer, const http::SecretMask& echoed) {
  if (answer.body_failure) return "Unknown error";
  const std::size_t size = answer.body.size();
  // A prefix four times the limit decodes to more than the limit in every
  // encoding but the most contrived; a character cut at the prefix's end
  // then lies past the cut. Otherwise the whole body is decoded.
  constexpr std::size_t kPrefix = 4 * kErrorBodyLimit;
  constexpr std::size_t kCutCharacter = 16;
  std::string text;
  if (size > kPrefix) text = decode_text(answer.body.substr(0, kPrefix), answer.content_type);
  if (size <= kPrefix || text.size() < kErrorBodyLimit + kCutCharacter) {
    text = decode_text(std::move(answer.body), answer.content_type);
  }
  text = echoed.apply(text);
  if (text.size() <= kErrorBodyLimit) return text;  // the whole body
  std::size_t cut = kErrorBodyLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026 (" + std::to_string(size) + " bytes in all)";
  return text;
}

}  // namespace

Result<ResponseFormat> parse_response_format(std::string_view text) {
  const std::string lower = vorla_base::to_lower_unicode(text);
  if (lower == "json") return ResponseFormat::Json;
  if (lower == "csv") return ResponseFormat::Csv;
  if (lower == "table") return ResponseFormat::Table;
  if (lower == "parquet") return ResponseFormat::Parquet;
  return Error{"Invalid response format: " + std::string(text) +
               ". Must be one of: json, csv, table, parquet"};
}

std::string_view debug_name(ResponseFormat format) {
  switch (format) {
    case ResponseFormat::Json:
      return "Json";
    case ResponseFormat::Csv:
      return "Csv";
    case ResponseFormat::Table:
      return "Table";
    case ResponseFormat::Parquet:
      break;
  }
  return "Parquet";
}

Result<ApiResponse> json_answer(std::string body, JsonReading reading) {
  ApiResponse response;
  if (reading == JsonReading::Text) {
    response.data = std::move(body);
    return response;
  }
  if (auto read = response.document.parse(body); !read) {
    return Error{"Failed to parse JSON response: error decoding response body: " + read.message()};
  }
  const json::ValueRef root = response.document.root();
  std::optional<json::ValueRef> result;
  if (root.is_object()) result = root.find("result");
  response.json_cell = result.value_or(root).cell();
  response.data = std::move(body);
  return response;
}

Result<ApiResponse> send_single_calculation(const VorlaApiClient& client,
                                            std::vector<vorla_client::Node> nodes,
                                            std::string target_node_name, ParamMap params,
                                            ResponseFormat format, std::optional<std::string> output,
                                            const RequestOverrides& overrides,
                                            JsonReading reading, text::Utf8Check text_utf8) {
  // The call's limit also bounds its waits before the request (another
  // thread's token request, the credentials lock, a slow credentials pipe).
  const vorla_base::CallDeadline call_deadline(vorla_base::instant_after(
      vorla_base::WaitClock::now(), overrides.timeout_seconds.value_or(client.config().timeout_seconds)));
  std::string base = overrides.base_url ? *overrides.base_url : client.config().url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The text is parsed when sent; records show what is sent.
  const std::string address = base + "/api/v1/calculate/single";
  const std::string shown = http::shown_address(address);
  log::info(kTarget, [&] {
    return "POST " + shown + " \u2014 target=" + target_node_name + ", nodes=" + std::to_string(nodes.size()) +
           ", format=" + std::string(debug_name(format));
  });
  if (!params.empty()) log::debug(kTarget, [&] { return "  params: " + params_debug(params); });

  auto body = request_body(nodes, target_node_name, params, output);
  // The node list and parameters are written; only the body travels on.
  nodes.clear();
  params.clear();

  auto authorization = resolve_auth_header(client.auth_sources(), overrides.authorization);
  if (!authorization) return std::move(authorization).error();

  auto fail = [&](const std::string& description) -> Error {
    log::warn(kTarget, [&] { return "Request to " + shown + " failed: " + description; });
    return Error{"Request failed: " + description};
  };
  if (!body) return fail(http::describe_failure("builder error: " + body.message(), shown));

  http::Request request{http::Method::Post, address, {}, std::move(*body), overrides.timeout_seconds};
  request.headers.push_back({"Content-Type", "application/json"});
  if (*authorization) request.headers.push_back({"Authorization", std::move(**authorization)});
  if (client.config().tenant) request.headers.push_back({"x-tenant-id", *client.config().tenant});
  request.headers.push_back({"Accept", std::string(accept_for(format))});

  // What an error body may echo of the request, known before it is sent.
  const http::SecretMask echoed = http::secrets_of(request);
  auto answer = client.http().send(std::move(request));
  // An interrupted caller is told by its own means, without a record.
  if (!answer && http::InterruptCheck::tripped()) return Error{"Request failed: " + answer.message()};
  if (!answer) return fail(answer.message());
  const std::string status = http::status_text(answer->status);
  log::debug(kTarget, [&] { return "Response from " + shown + " \u2014 status=" + status; });

  if (answer->status < 200 || answer->status > 299) {
    const std::string text = error_body_text(*answer, echoed);
    log::warn(kTarget, [&] {
      return "API request failed \u2014 url=" + shown + ", status=" + status + ", body=" + text;
    });
    return Error{"API request failed with status " + status + ": " + text};
  }
  if (answer->body_failure) {
    switch (format) {
      case ResponseFormat::Json:
        return Error{"Failed to parse JSON response: " + *answer->body_failure};
      case ResponseFormat::Csv:
      case ResponseFormat::Table:
        return Error{"Failed to read response text: " + *answer->body_failure};
      case ResponseFormat::Parquet:
        break;
    }
    return Error{"Failed to read response bytes: " + *answer->body_failure};
  }
  ApiResponse response;
  switch (format) {
    case ResponseFormat::Json:
      return json_answer(std::move(answer->body), reading);
    case ResponseFormat::Csv:
    case ResponseFormat::Table:
      response.kind = ApiResponse::Kind::Text;
      response.data = decode_text(std::move(answer->body), answer->content_type, text_utf8);
      break;
    case ResponseFormat::Parquet:
      response.kind = ApiResponse::Kind::Bytes;
      response.data = std::move(answer->body);
      break;
  }
  return response;
}

}  // namespace engine_client
