// The layered loading of the connection settings: file layer, environment
// layer merged over it, the `engine` value read as a whole, and the tool's
// server as the last word on `url`.
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "engine_client/config/client_config.hpp"
#include "engine_client/config/env_value.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/unicode_lower.hpp"

namespace engine_client {

namespace json = vorla_client::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnvPrefix = "VORLA_API_";
constexpr std::string_view kEngineKey = "engine";

bool is_existing_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// `relative` joined with the working directory, then with each parent up
// to the root; the first regular file wins.
std::optional<fs::path> search_upwards(const std::optional<fs::path>& working_dir,
                                       const fs::path& relative) {
  if (!working_dir) return std::nullopt;
  fs::path dir = *working_dir;
  while (true) {
    fs::path candidate = dir / relative;
    if (is_existing_regular_file(candidate)) return candidate;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

std::optional<fs::path> choose_file(const ConfigSources& s) {
  if (s.config_path) {
    const fs::path given = vorla_base::path_from_utf8(*s.config_path);
    if (given.is_absolute()) {
      if (is_existing_regular_file(given)) return given;
      return std::nullopt;
    }
    return search_upwards(s.working_dir, given);
  }
  if (s.working_dir) {
    std::error_code ec;
    // Any kind of entry counts here; the search then wants a regular file.
    if (fs::symlink_status(*s.working_dir / "vorla.toml", ec).type() != fs::file_type::not_found &&
        !ec)
      return search_upwards(s.working_dir, "vorla.toml");
  }
  if (s.profile_folder) {
    fs::path profile_file = *s.profile_folder / ".vorla" / "config.toml";
    if (is_existing_regular_file(profile_file)) return profile_file;
  }
  return std::nullopt;
}

json::Value from_toml(const toml::node& node);

json::Object from_toml_table(const toml::table& table) {
  json::Object out;
  for (const auto& [key, value] : table) out.insert_or_assign(std::string(key.str()), from_toml(value));
  return out;
}

json::Value from_toml(const toml::node& node) {
  if (const auto* table = node.as_table()) return from_toml_table(*table);
  if (const auto* array = node.as_array()) {
    json::Array out;
    out.reserve(array->size());
    for (const toml::node& item : *array) out.push_back(from_toml(item));
    return out;
  }
  if (const auto* s = node.as_string()) return json::Value(s->get());
  if (const auto* i = node.as_integer()) return json::Value(i->get());
  if (const auto* f = node.as_floating_point()) return json::Value(f->get());
  if (const auto* b = node.as_boolean()) return json::Value(b->get());
  // Dates and times: a table holding the text, so that no field (all of
  // them texts, numbers or lists) takes one.
  std::ostringstream text;
  node.visit([&](const auto& v) { text << v; });
  json::Object out;
  out.insert_or_assign("datetime", text.str());
  return out;
}

// The file's top-level content, or nothing when it cannot be read (a file
// past the size limit included) or is not valid TOML.
std::optional<json::Object> read_file_layer(const fs::path& path) {
  auto text = vorla_base::platform::read_file(path, vorla_base::platform::kSettingsFileLimit);
  if (!text) return std::nullopt;
  try {
    return from_toml_table(toml::parse(*text, vorla_base::path_to_utf8(path)));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// `from` over `into`: tables merge key by key; any other pair takes `from`.
void merge_into(json::Object& into, json::Object&& from) {
  for (json::Member& m : from) {
    json::Value* existing = into.find(m.name);
    if (existing && existing->is_object() && m.value.is_object()) {
      merge_into(existing->as_object(), std::move(m.value.as_object()));
    } else {
      into.insert_or_assign(std::move(m.name), std::move(m.value));
    }
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The `VORLA_API_` variables as one table {engine: {...}}; later variables
// merge over earlier ones.
json::Object read_env_layer(const std::vector<std::pair<std::string, std::string>>& environment) {
  json::Object layer;
  for (const auto& [raw_name, raw_value] : environment) {
    std::string_view name = raw_name;
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (name.empty() || !vorla_base::ascii::starts_with_ignoring_case(name, kEnvPrefix)) continue;
    const std::string path = std::string(kEngineKey) + "." +
                             vorla_base::to_lower_unicode(name.substr(kEnvPrefix.size()));
    std::vector<std::string> segments;
    std::size_t start = 0;
    bool empty_segment = false;
    while (true) {
      const std::size_t dot = path.find('.', start);
      segments.push_back(path.substr(start, dot == std::string::npos ? dot : dot - start));
      empty_segment = empty_segment || segments.back().empty();
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (empty_segment) continue;
    // Nest from the innermost key outwards.
    json::Value entry = read_env_value(raw_value);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
      json::Object wrapper;
      wrapper.insert_or_assign(std::move(*it), std::move(entry));
      entry = json::Value(std::move(wrapper));
    }
    merge_into(layer, std::move(entry.as_object()));
  }
  return layer;
}

}  // namespace

vorla_base::Result<VorlaClientConfig> load_client_config(const ConfigSources& sources) {
  json::Object merged;
  bool layers_usable = true;
  if (auto file = choose_file(sources)) {
    auto layer = read_file_layer(*file);
    if (layer) {
      merged = std::move(*layer);
    } else {
      // A broken file spoils the merged layers: nothing is read from them,
      // not even a server address.
      layers_usable = false;
    }
  }
  if (layers_usable) merge_into(merged, read_env_layer(sources.environment));

  VorlaClientConfig config;
  bool url_configured = false;
  if (layers_usable) {
    if (json::Value* engine = merged.find(kEngineKey)) {
      if (engine->is_object()) {
        const json::Value* url = engine->as_object().find("url");
        url_configured = url && url->is_string();
      }
      config = read_engine_value(*engine).value_or(VorlaClientConfig{});
    }
  }
  if (!url_configured && sources.tool_server) {
    auto server = sources.tool_server();
    if (!server) return std::move(server).error();
    if (*server) config.url = std::move(**server);
  }
  return config;
}

}  // namespace engine_client
