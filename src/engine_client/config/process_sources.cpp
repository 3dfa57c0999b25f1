// What `load` reads from the running process: the working directory, the
// profile folder, the environment block and the command-line tool's store.
#include <system_error>
#include <utility>

#include "dudezero_config/store.hpp"
#include "engine_client/config/client_config.hpp"
#include "vorla_base/platform/environment.hpp"
#include "vorla_base/platform/profile_folder.hpp"

namespace engine_client {

namespace {

constexpr std::string_view kServerUnused = "its server is";

// The current context's server; any failure or gap gives nothing, except
// a read that its wait ended. A configuration that is not a regular file is
// left in `loaded.tool_config`: it gives its text once. One that cannot be
// read or parsed is named in `loaded.warnings`.
vorla_base::Result<std::optional<std::string>> tool_current_server(LoadedConfig& loaded) {
  const std::optional<std::string> none;
  auto dir = dudezero_config::config_dir();
  if (!dir) return none;
  auto read = dudezero_config::read_config_text(*dir);
  if (!read) {
    if (dudezero_config::ended_by_wait(read.error()))
      return vorla_base::Error{read.error().to_string()};
    loaded.warnings.push_back(dudezero_config::unread_config_warning(read.error(), kServerUnused));
    return none;
  }
  if (!*read) return none;
  auto config = dudezero_config::parse_config_text(**read);
  if (!(*read)->regular_file) loaded.tool_config = std::move(*read);
  if (!config) {
    loaded.warnings.push_back(
        dudezero_config::unread_config_warning(config.error(), kServerUnused));
    return none;
  }
  const dudezero_config::ContextConfig* context = config->current();
  if (context == nullptr || !context->server) return none;
  return std::optional<std::string>(*context->server);
}

}  // namespace

ConfigSources ConfigSources::of_process(std::optional<std::string> config_path,
                                        LoadedConfig& loaded) {
  ConfigSources s;
  s.config_path = std::move(config_path);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) s.working_dir = std::move(cwd);
  s.profile_folder = vorla_base::platform::profile_folder();
  s.environment = vorla_base::platform::environment_variables();
  s.tool_server = [&loaded] { return tool_current_server(loaded); };
  return s;
}

vorla_base::Result<LoadedConfig> VorlaClientConfig::load(
    const std::optional<std::string>& config_path) {
  LoadedConfig loaded;
  auto config = load_client_config(ConfigSources::of_process(config_path, loaded));
  if (!config) return std::move(config).error();
  loaded.config = std::move(config).value();
  return loaded;
}

}  // namespace engine_client
