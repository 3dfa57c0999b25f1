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

// The current context's server; any failure or gap gives nothing, except
// a read that its wait ended. A configuration that is not a regular file is
// left in `kept`: it gives its text once.
vorla_base::Result<std::optional<std::string>> tool_current_server(
    std::optional<dudezero_config::ConfigText>& kept) {
  const std::optional<std::string> none;
  auto dir = dudezero_config::config_dir();
  if (!dir) return none;
  auto read = dudezero_config::read_config_text(*dir);
  if (!read && dudezero_config::ended_by_wait(read.error()))
    return vorla_base::Error{read.error().to_string()};
  if (!read || !*read) return none;
  auto config = dudezero_config::parse_config_text(**read);
  if (!(*read)->regular_file) kept = std::move(*read);
  if (!config) return none;
  const dudezero_config::ContextConfig* context = config->current();
  if (context == nullptr || !context->server) return none;
  return std::optional<std::string>(*context->server);
}

}  // namespace

ConfigSources ConfigSources::of_process(std::optional<std::string> config_path,
                                        std::optional<dudezero_config::ConfigText>& kept) {
  ConfigSources s;
  s.config_path = std::move(config_path);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) s.working_dir = std::move(cwd);
  s.profile_folder = vorla_base::platform::profile_folder();
  s.environment = vorla_base::platform::environment_variables();
  s.tool_server = [&kept] { return tool_current_server(kept); };
  return s;
}

vorla_base::Result<LoadedConfig> VorlaClientConfig::load(
    const std::optional<std::string>& config_path) {
  LoadedConfig loaded;
  auto config = load_client_config(ConfigSources::of_process(config_path, loaded.tool_config));
  if (!config) return std::move(config).error();
  loaded.config = std::move(config).value();
  return loaded;
}

}  // namespace engine_client
