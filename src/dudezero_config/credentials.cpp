#include "dudezero_config/credentials.hpp"

#include <string>
#include <vector>

#include "dudezero_config/yaml/records.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/path_text.hpp"
#include "vorla_base/platform/files.hpp"
#include "vorla_base/text_escape.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;
namespace platform = vorla_base::platform;
using vorla_base::path_from_utf8;
using vorla_base::path_to_utf8;
namespace ascii = vorla_base::ascii;

namespace {

constexpr std::string_view kBackupName = "credentials.legacy-backup";
constexpr std::string_view kLogTarget = "_vorla_rs::api_client";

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
  return ConfigError::message("invalid context name " + vorla_base::quoted_text(name) +
                              ": a context name must be a plain file name");
}

// Writes the contexts of `store` in byte order of their names, adding each
// written path to `written`. Names that cannot be file names are left out
// and returned.
Result<std::vector<std::string>> write_contexts(const fs::path& folder,
                                                const CredentialsStore& store,
                                                std::vector<fs::path>& written) {
  std::vector<std::string> left_out;
  for (const auto& [name, credentials] : store.contexts) {
    if (!is_valid_context_name(name)) {
      left_out.push_back(name);
      continue;
    }
    const fs::path path = folder / path_from_utf8(name);
    auto text = yaml::write_credentials(credentials);
    if (!text)
      return ConfigError::yaml_write("failed to serialize credentials for context '" + name + "'",
                                     std::move(text).error());
    if (auto done = atomic_write(path, *text); !done) return std::move(done).error();
    written.push_back(path);
  }
  return left_out;
}

// Puts the old file back as it was after a migration that failed halfway, so
// that the next load migrates it whole: the files written so far and the
// then empty folder go, and the backup takes the old name again.
void undo_migration(const fs::path& legacy, const fs::path& backup,
                    const std::vector<fs::path>& written) {
  for (const fs::path& path : written) (void)platform::remove_file(path);
  std::error_code ec;
  fs::remove(legacy, ec);  // only when empty
  if (!ec) (void)platform::replace_file(backup, legacy);
}

}  // namespace

namespace {

// CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 (the digits also as the
// superscripts one to three), in any letter case: Windows opens the device
// for such a name in any folder, whatever extension follows.
bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (ascii::equals_ignoring_case(base, device)) return true;
  if (base.size() < 4 || !(ascii::equals_ignoring_case(base.substr(0, 3), "COM") ||
                           ascii::equals_ignoring_case(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

}  // namespace

bool is_valid_context_name(std::string_view name, NameRules rules) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  if (name.size() >= 2 && ascii::is_alpha(name[0]) && name[1] == ':') return false;
  if (rules == NameRules::Posix) return true;
  // Windows: no stream suffix, no character its file names cannot hold, no
  // trailing dot or blank (Windows drops them, so the file would be another).
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_windows_device_name(name);
}

bool is_valid_context_name(std::string_view name) noexcept {
#if defined(_WIN32)
  return is_valid_context_name(name, NameRules::Windows);
#else
  return is_valid_context_name(name, NameRules::Posix);
#endif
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
  if (!file_is_regular(legacy)) return {};
  auto text = read_text_file(legacy, "failed to read legacy credentials ");
  if (!text) return std::move(text).error();
  auto store = yaml::read_credentials_store(*text);
  if (!store)
    return ConfigError::yaml_read("failed to parse legacy credentials " + path_to_utf8(legacy),
                                  store.error().without_quotes());

  // The folder replacing the file has its name, so the file must make way.
  // It becomes a backup, which no later load reads: once the contexts are
  // written, a context the user then logs out of must stay logged out.
  const fs::path backup = dir / path_from_utf8(kBackupName);
  if (const auto ec = platform::replace_file(legacy, backup))
    return ConfigError::io("failed to remove legacy credentials file " + path_to_utf8(legacy),
                           IoError::from(ec));
  auto folder = ensure_credentials_dir(dir);
  if (!folder) {
    (void)platform::replace_file(backup, legacy);
    return std::move(folder).error();
  }
  std::vector<fs::path> written;
  auto left_out = write_contexts(*folder, *store, written);
  if (!left_out) {
    undo_migration(legacy, backup, written);
    return std::move(left_out).error();
  }
  if (left_out->empty()) {
    (void)platform::remove_file(backup);
    return {};
  }
  // The backup stays as the only copy of these tokens, for the user to move.
  for (const std::string& name : *left_out) {
    vorla_base::log::warn(kLogTarget, [&] {
      return "Credentials of context " + vorla_base::quoted_text(name) +
             " were not migrated, since the name cannot be a file name; they are kept in " +
             path_to_utf8(backup);
    });
  }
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
