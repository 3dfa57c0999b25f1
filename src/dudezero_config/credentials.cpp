#include "dudezero_config/credentials.hpp"

#include "dudezero_config/path_text.hpp"
#include "dudezero_config/platform/files.hpp"
#include "dudezero_config/yaml/records.hpp"
#include "vorla_client/text_escape.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupName = "credentials.legacy-backup";

bool file_is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

Result<void> check_context_name(std::string_view name) {
  if (is_valid_context_name(name)) return {};
  return ConfigError::message("invalid context name " + vorla_client::quoted_text(name) +
                              ": a context name must be a plain file name");
}

// Writes the contexts of `store` that have no file yet, in byte order of
// their names. Names that cannot be file names are left out and reported
// by the result's flag, so that the backup holding them is kept.
Result<bool> write_contexts(const fs::path& folder, const CredentialsStore& store) {
  bool all_written = true;
  for (const auto& [name, credentials] : store.contexts) {
    if (!is_valid_context_name(name)) {
      all_written = false;
      continue;
    }
    const fs::path path = folder / path_from_utf8(name);
    if (path_exists(path)) continue;  // written by an interrupted run, or newer
    auto text = yaml::write_credentials(credentials);
    if (!text)
      return ConfigError::yaml_write("failed to serialize credentials for context '" + name + "'",
                                     std::move(text).error());
    if (auto written = atomic_write(path, *text); !written) return std::move(written).error();
  }
  return all_written;
}

}  // namespace

bool is_valid_context_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !(name.size() >= 2 && is_letter(name[0]) && name[1] == ':');
}

Result<fs::path> ensure_credentials_dir(const fs::path& dir) {
  const fs::path folder = dir / "credentials";
  if (const auto ec = platform::create_folders(folder))
    return ConfigError::io("failed to create credentials directory " + path_to_utf8(folder),
                           IoError::from(ec));
  // An existing file of that name is not a folder.
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return ConfigError::io("failed to create credentials directory " + path_to_utf8(folder),
                           IoError::from(std::make_error_code(std::errc::file_exists)));
  return folder;
}

Result<void> migrate_credentials_if_needed(const fs::path& dir) {
  const fs::path legacy = dir / "credentials";
  const fs::path backup = dir / path_from_utf8(kBackupName);
  const auto read_store = [](const fs::path& path) -> Result<CredentialsStore> {
    auto text = read_text_file(path, "failed to read legacy credentials ");
    if (!text) return std::move(text).error();
    auto store = yaml::read_credentials_store(*text);
    if (!store)
      return ConfigError::yaml_read("failed to parse legacy credentials " + path_to_utf8(path),
                                    store.error().without_quotes());
    return std::move(store).value();
  };

  const bool fresh = file_is_regular(legacy);
  // Without the old file, a backup means an earlier migration stopped
  // halfway: finish it.
  if (!fresh && !file_is_regular(backup)) return {};
  auto store = read_store(fresh ? legacy : backup);
  if (!store) return std::move(store).error();
  if (fresh) {
    // The folder replacing the file has its name, so the file must make
    // way; it is kept as the backup until every context is written.
    if (const auto ec = platform::replace_file(legacy, backup))
      return ConfigError::io("failed to remove legacy credentials file " + path_to_utf8(legacy),
                             IoError::from(ec));
  }
  auto folder = ensure_credentials_dir(dir);
  if (!folder) return std::move(folder).error();
  auto written = write_contexts(*folder, *store);
  if (!written) return std::move(written).error();
  // Kept while it holds contexts that could not be written.
  if (*written) (void)platform::remove_file(backup);
  return {};
}

Result<std::optional<Credentials>> load_credentials_from(const fs::path& dir,
                                                         std::string_view context) {
  if (auto migrated = migrate_credentials_if_needed(dir); !migrated)
    return std::move(migrated).error();
  if (auto checked = check_context_name(context); !checked) return std::move(checked).error();
  const fs::path path = dir / "credentials" / path_from_utf8(context);
  if (!path_exists(path)) return std::optional<Credentials>();
  auto text = read_text_file(path, "failed to read ");
  if (!text) return std::move(text).error();
  // The file holds tokens: its errors give the place, never the text.
  auto credentials = yaml::read_credentials(*text);
  if (!credentials)
    return ConfigError::yaml_read("failed to parse " + path_to_utf8(path),
                                  credentials.error().without_quotes());
  return std::optional<Credentials>(std::move(credentials).value());
}

Result<void> save_credentials_to(const fs::path& dir, std::string_view context,
                                 const Credentials& credentials) {
  if (auto checked = check_context_name(context); !checked) return std::move(checked).error();
  auto folder = ensure_credentials_dir(dir);
  if (!folder) return std::move(folder).error();
  const fs::path path = *folder / path_from_utf8(context);
  auto text = yaml::write_credentials(credentials);
  if (!text)
    return ConfigError::yaml_write("failed to serialize credentials", std::move(text).error());
  return atomic_write(path, *text);
}

}  // namespace dudezero_config
