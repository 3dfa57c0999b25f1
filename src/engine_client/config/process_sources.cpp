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

// The current context's server; any failure or gap gives nothing.
std::optional<std::string> tool_current_server() {
  auto dir = dudezero_config::config_dir();
  if (!dir) return std::nullopt;
  auto config = dudezero_config::load_config_from(*dir);
  if (!config) return std::nullopt;
  const dudezero_config::ContextConfig* context = config->current();
  if (context == nullptr || !context->server) return std::nullopt;
  return *context->server;
}

}  // namespace

ConfigSources ConfigSources::of_process(std::optional<std::string> config_path) {
  ConfigSources s;
  s.config_path = std::move(config_path);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) s.working_dir = std::move(cwd);
  s.profile_folder = vorla_base::platform::profile_folder();
  s.environment = vorla_base::platform::environment_variables();
  s.tool_server = &tool_current_server;
  return s;
}

VorlaClientConfig VorlaClientConfig::load(const std::optional<std::string>& config_path) {
  return load_client_config(ConfigSources::of_process(config_path));
}

}  // namespace engine_client
