// Any bytes as an environment value: reading never crashes; text that is
// not a typed value comes back unchanged; every typed value, written back
// in the same syntax, reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_client/config/env_value.hpp"
#include "fuzz_check.hpp"
#include "vorla_base/unicode_lower.hpp"
#include "vorla_client/json/writer.hpp"

using namespace vorla_client;

namespace {

void write_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The value in the environment syntax; texts always quoted.
void write_env(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      check(false);  // the reader makes no null
      break;
    case json::Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case json::Value::Kind::Unsigned:
    case json::Value::Kind::Negative:
    case json::Value::Kind::Double: {
      json::CompactWriter w(out);
      json::write(w, v);
      break;
    }
    case json::Value::Kind::String:
      write_quoted(out, v.as_string());
      break;
    case json::Value::Kind::Array:
      out += '[';
      for (const json::Value& item : v.as_array()) {
        write_env(out, item);
        out += ',';
      }
      out += ']';
      break;
    case json::Value::Kind::Object:
      out += '{';
      for (const json::Member& m : v.as_object()) {
        write_quoted(out, m.name);
        out += '=';
        write_env(out, m.value);
        out += ',';
      }
      out += '}';
      break;
  }
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n'))
    s.remove_prefix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json::Value v = engine_client::read_env_value(text);
  if (v.is_string() && !trim_start(text).starts_with('"')) check(v.as_string() == text);

  std::string again;
  write_env(again, v);
  check(engine_client::read_env_value(again) == v);

  // Lower-casing keeps ASCII-only text the same length.
  const std::string lower = vorla_base::to_lower_unicode(text);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) check(lower.size() == text.size());
  return 0;
}
