/*
 * Finds the tool's folder and loads its configuration in two steps, read then parse, so that a
 * caller can keep the text between them. An absent file travels as an empty optional inside a
 * successful result, apart from a failure. The last two functions interpret such failures for
 * callers that carry on without the configuration.
 */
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
  auto read = read_config_text(dir);
  if (!read) return std::move(read).error();
  if (!*read) return DudezEroConfig{};
  return parse_config_text(**read);
}

Result<std::optional<ConfigText>> read_config_text(const fs::path& dir) {
  const fs::path path = dir / "config";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before the read, so a missing path is no error, whereas a failure from here on is
  // reported.
  if (ec) return std::optional<ConfigText>();
  auto text = read_text_file(path, "failed to read ");
  if (!text) return std::move(text).error();
  return std::optional<ConfigText>(
      ConfigText{dir, std::move(text).value(), fs::is_regular_file(status)});
}

Result<DudezEroConfig> parse_config_text(const ConfigText& read) {
  auto config = yaml::read_config(read.text);
  if (!config) return ConfigError::yaml_read("failed to parse " + path_to_utf8(read.dir / "config"),
                                             std::move(config).error());
  return std::move(config).value();
}

std::string unread_config_warning(const ConfigError& error, std::string_view unused) {
  std::string reason = error.to_string();
  // The YAML cause is rendered without its quotes, because the full text could repeat secrets from
  // the file.
  if (const YamlError* yaml = error.yaml_cause())
    reason = error.context() + ": " + yaml->without_quotes().to_string();
  return "The dudezero configuration was not read, so " + std::string(unused) +
         " not used: " + reason;
}

bool ended_by_wait(const ConfigError& error) {
  const IoError* cause = error.io_cause();
  // Comparing with `std::errc` matches by meaning, so equivalent system-specific codes count as
  // well.
  return cause != nullptr &&
         (cause->code == std::errc::timed_out || cause->code == std::errc::interrupted);
}

}  // namespace dudezero_config
