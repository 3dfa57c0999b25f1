#include "dudezero_config/store_files.hpp"

#include <atomic>

#include "dudezero_config/path_text.hpp"
#include "dudezero_config/platform/files.hpp"
#include "dudezero_config/yaml/utf8.hpp"
#include "vorla_client/dsl/random_names.hpp"

namespace dudezero_config {

namespace fs = std::filesystem;

namespace {

constexpr int kTempNameAttempts = 65'536;
std::atomic<int> writes_until_failure{0};

// ".tmp" and six characters from A-Z, a-z, 0-9.
std::string temp_file_name() {
  const std::string id = vorla_client::dsl::gen_rand_id("");  // "@" and 7 characters
  return ".tmp" + id.substr(1, 6);
}

bool forced_failure_due() {
  int left = writes_until_failure.load();
  while (left > 0) {
    if (writes_until_failure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

IoError with_path(std::error_code code, const fs::path& path) {
  return {code, code.message() + " at path \"" + path_to_utf8(path) + "\""};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::string_view context_prefix) {
  const auto context = [&] { return std::string(context_prefix) + path_to_utf8(path); };
  auto bytes = platform::read_file(path);
  if (!bytes) return ConfigError::io(context(), IoError::from(bytes.error()));
  if (yaml::find_invalid_utf8(*bytes) != std::string_view::npos)
    return ConfigError::io(context(),
                           IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                   "the file is not valid UTF-8"});
  return std::move(bytes).value();
}

Result<void> atomic_write(const fs::path& path, std::string_view data) {
  const fs::path given_parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto target = [&] { return path_to_utf8(path); };
  std::error_code ec;
  fs::path parent = fs::absolute(given_parent, ec);
  if (ec) return ConfigError::io("failed to create temp file in " + path_to_utf8(given_parent),
                                 IoError::from(ec));

  std::optional<platform::NewFile> file;
  for (int attempt = 0; attempt < kTempNameAttempts && !file; ++attempt) {
    const fs::path candidate = parent / temp_file_name();
    auto created = platform::NewFile::create(candidate);
    if (created) {
      file.emplace(std::move(created).value());
    } else if (created.error() != std::errc::file_exists) {
      return ConfigError::io("failed to create temp file in " + path_to_utf8(given_parent),
                             with_path(created.error(), candidate));
    }
  }
  if (!file)
    return ConfigError::io(
        "failed to create temp file in " + path_to_utf8(given_parent),
        IoError{std::make_error_code(std::errc::file_exists), "too many temporary files exist"});

  std::error_code failed = forced_failure_due() ? std::make_error_code(std::errc::io_error)
                                                : file->write_all(data);
  if (failed) {
    file->discard();
    return ConfigError::io("failed to write temp file for " + target(),
                           with_path(failed, file->path()));
  }
  if ((failed = file->sync())) {
    file->discard();
    return ConfigError::io("failed to sync temp file for " + target(), IoError::from(failed));
  }
  if ((failed = file->move_over(path))) {
    file->discard();
    return ConfigError::io("failed to persist temp file to " + target(), IoError::from(failed));
  }
  return {};
}

namespace testing {
void fail_nth_atomic_write(int n) { writes_until_failure.store(n < 0 ? 0 : n); }
}  // namespace testing

}  // namespace dudezero_config
