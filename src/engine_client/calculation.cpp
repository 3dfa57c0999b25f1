#include "engine_client/calculation.hpp"

#include <algorithm>
#include <cctype>

#include "engine_client/api_client.hpp"
#include "engine_client/auth/authorization.hpp"
#include "engine_client/config/unicode_lower.hpp"
#include "vorla_client/graph/node_list_writer.hpp"
#include "vorla_client/json/text_reader.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/log.hpp"
#include "vorla_client/text_escape.hpp"

namespace engine_client {

namespace json = vorla_client::json;
namespace log = vorla_client::log;
using vorla_client::Error;
using vorla_client::Result;

namespace {

constexpr std::string_view kTarget = "_vorla_rs::api_client";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// Well-formed UTF-8 kept, each maximal invalid part replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      // Runs of ASCII copied at once.
      std::size_t j = i + 1;
      while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out.append(in.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t len = 1;
    bool ok = need > 0;
    for (std::size_t k = 0; ok && k < need; ++k) {
      if (i + len >= in.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[i + len]);
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      ++len;
    }
    if (ok) {
      out.append(in.data() + i, len);
    } else {
      append_utf8(out, kReplacement);
    }
    i += len;
  }
  return out;
}

// Windows-1252 (which the labels latin1, iso-8859-1 and us-ascii name).
std::string from_windows_1252(std::string_view in) {
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string from_utf16(std::string_view in, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
    return static_cast<std::uint32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  while (i + 1 < in.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const std::uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < in.size()) append_utf8(out, kReplacement);
  return out;
}

std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  const std::string lower = ascii_lower(*content_type);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  auto trim = [](std::string& s, std::string_view chars) {
    s.erase(0, s.find_first_not_of(chars));
    s.erase(s.find_last_not_of(chars) + 1);
  };
  trim(value, " \t");
  trim(value, "\"");
  return value;
}

std::string params_debug(const ParamMap& params) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) out += ", ";
    first = false;
    vorla_client::append_quoted_literal(out, name);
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

}  // namespace

Result<ResponseFormat> parse_response_format(std::string_view text) {
  const std::string lower = to_lower_unicode(text);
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

std::string decode_text(std::string_view body, const std::optional<std::string>& content_type) {
  const std::string charset = charset_of(content_type);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii" ||
      charset == "windows-1252" || charset == "cp1252" || charset == "l1" || charset == "iso8859-1") {
    return from_windows_1252(body);
  }
  if (charset == "utf-16be") return from_utf16(body, true);
  if (charset == "utf-16le" || charset == "utf-16") return from_utf16(body, false);
  return lossy_utf8(body);
}

Result<ApiResponse> send_single_calculation(const VorlaApiClient& client,
                                            std::vector<vorla_client::Node> nodes,
                                            std::string target_node_name, ParamMap params,
                                            ResponseFormat format, std::optional<std::string> output,
                                            const RequestOverrides& overrides) {
  std::string base = overrides.base_url ? *overrides.base_url : client.config().url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string address = base + "/api/v1/calculate/single";
  log::info(kTarget, [&] {
    return "POST " + address + " \u2014 target=" + target_node_name + ", nodes=" + std::to_string(nodes.size()) +
           ", format=" + std::string(debug_name(format));
  });
  if (!params.empty()) log::debug(kTarget, [&] { return "  params: " + params_debug(params); });

  auto body = request_body(nodes, target_node_name, params, output);
  // The node list and parameters are written; only the body travels on.
  nodes.clear();
  params.clear();

  auto authorization = resolve_auth_header(client, overrides.authorization);
  if (!authorization) return std::move(authorization).error();

  auto fail = [&](const std::string& description) -> Error {
    log::warn(kTarget, [&] { return "Request to " + address + " failed: " + description; });
    return Error{"Request failed: " + description};
  };
  if (!body) return fail(http::describe_failure("builder error: " + body.message(), address));

  http::Request request{http::Method::Post, address, {}, std::move(*body), overrides.timeout_seconds};
  request.headers.push_back({"Content-Type", "application/json"});
  if (*authorization) request.headers.push_back({"Authorization", std::move(**authorization)});
  if (client.config().tenant) request.headers.push_back({"x-tenant-id", *client.config().tenant});
  request.headers.push_back({"Accept", std::string(accept_for(format))});

  auto answer = client.http().send(std::move(request));
  if (!answer) return fail(answer.message());
  const std::string status = http::status_text(answer->status);
  log::debug(kTarget, [&] { return "Response from " + address + " \u2014 status=" + status; });

  if (answer->status < 200 || answer->status > 299) {
    std::string text = decode_text(answer->body, answer->content_type);
    log::warn(kTarget, [&] {
      return "API request failed \u2014 url=" + address + ", status=" + status + ", body=" + text;
    });
    return Error{"API request failed with status " + status + ": " + text};
  }
  ApiResponse response;
  switch (format) {
    case ResponseFormat::Json: {
      auto document = json::parse(answer->body);
      if (!document) {
        return Error{"Failed to parse JSON response: error decoding response body: " + document.message()};
      }
      response.kind = ApiResponse::Kind::Json;
      if (document->is_object() && document->as_object().find("result") != nullptr) {
        response.json = document->as_object().take("result");
      } else {
        response.json = std::move(*document);
      }
      break;
    }
    case ResponseFormat::Csv:
    case ResponseFormat::Table:
      response.kind = ApiResponse::Kind::Text;
      response.data = decode_text(answer->body, answer->content_type);
      break;
    case ResponseFormat::Parquet:
      response.kind = ApiResponse::Kind::Bytes;
      response.data = std::move(answer->body);
      break;
  }
  return response;
}

}  // namespace engine_client
