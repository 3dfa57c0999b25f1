#include "dudezero_config/store.hpp"

#include "dudezero_config/store_files.hpp"
#include "dudezero_config/yaml/records.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/profile_folder.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;
namespace platform = vorla_base::platform;
using vorla_base::path_to_utf8;

Result<fs::path> config_dir() {
  auto profile = platform::profile_folder();
  if (!profile) return ConfigError::message("cannot determine home directory");
  return *profile / ".dudezero";
}

Result<DudezEroConfig> load_config_from(const fs::path& dir) {
  const fs::path path = dir / "config";
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return DudezEroConfig{};
  auto text = read_text_file(path, "failed to read ");
  if (!text) return std::move(text).error();
  auto config = yaml::read_config(*text);
  if (!config) return ConfigError::yaml_read("failed to parse " + path_to_utf8(path),
                                             std::move(config).error());
  return std::move(config).value();
}

}  // namespace dudezero_config
