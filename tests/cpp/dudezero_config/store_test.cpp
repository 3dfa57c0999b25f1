// The store directory, the error type and the configuration file loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "dudezero_config/credentials.hpp"
#include "dudezero_config/store.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vorla_base/platform/files.hpp"

namespace dudezero_config {
namespace {

using vorla_test::ScopedEnv;
using vorla_test::TempDir;
using vorla_test::write_file;

// An error's text is its context, then ": " and the cause's own text; a plain message has no cause
// and stands alone.
TEST(ConfigErrorText, ContextColonCauseExceptForMessages) {
  EXPECT_EQ(ConfigError::message("cannot determine home directory").to_string(),
            "cannot determine home directory");
  // The expected cause is asked from the error code itself, because its wording differs between
  // standard libraries.
  EXPECT_EQ(ConfigError::io("failed to read /x/config",
                            IoError::from(std::make_error_code(std::errc::is_a_directory)))
                .to_string(),
            "failed to read /x/config: " + std::make_error_code(std::errc::is_a_directory).message());
  // The causes nest: the discovery error puts its own prefix before "boom", and the context goes
  // before both.
  EXPECT_EQ(ConfigError::auth("token refresh failed", AuthError::discovery("boom")).to_string(),
            "token refresh failed: OIDC discovery failed: boom");
  EXPECT_EQ(ConfigError::auth("x", AuthError::no_token_endpoint()).to_string(),
            "x: No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint");
  EXPECT_EQ(ConfigError::yaml_write("failed to serialize credentials", YamlError("bad")).to_string(),
            "failed to serialize credentials: bad");
  // The error carries the place of the caller that made it, so the file must be this test's. Only
  // the name is searched for, as the folders before it depend on how the build names its sources.
  const ConfigError placed = ConfigError::message("m");
  EXPECT_NE(std::string(placed.where().file).find("store_test.cpp"), std::string::npos);
  EXPECT_GT(placed.where().line, 0u);
}

#if defined(_WIN32)
// Only the last part of the path is compared, since this test does not set the profile folder
// itself.
TEST(ConfigDir, ProfileFolderJoinedWithDudezero) {
  auto dir = config_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->filename(), ".dudezero");
}
#else
// HOME points at a fresh empty folder, so the whole path can be compared. The last check shows
// that asking for the folder does not create it.
TEST(ConfigDir, ProfileFolderJoinedWithDudezeroWhetherOrNotItExists) {
  const TempDir home;
  const ScopedEnv env("HOME", home.path().c_str());
  auto dir = config_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home.path() / ".dudezero");
  EXPECT_FALSE(std::filesystem::exists(*dir));
}
#endif

// The first path does not exist; the second is a folder without a "config" in it. Both must load
// as a success equal to a default configuration, so callers need no special case for a first use.
TEST(LoadConfig, MissingFileOrFolderIsTheEmptyConfiguration) {
  const TempDir dir;
  for (const auto& path : {dir.path() / "nothing-here", dir.path()}) {
    auto config = load_config_from(path);
    ASSERT_TRUE(config.ok()) << config.error().to_string();
    EXPECT_EQ(*config, DudezEroConfig{});
  }
}

TEST(LoadConfig, ReadsTheCurrentContext) {
  const TempDir dir;
  // "Prod" differs from "prod" only in its case, so a lookup that ignored case could pick the
  // wrong, empty context.
  write_file(dir.path() / "config",
             "currentContext: prod\ncontexts:\n  prod: {server: 'https://p'}\n  Prod: {}\n");
  auto config = load_config_from(dir.path());
  ASSERT_TRUE(config.ok()) << config.error().to_string();
  // An assertion and not an expectation, because the lines below go through the pointer.
  ASSERT_NE(config->current(), nullptr);
  EXPECT_EQ(config->current()->server, "https://p");
  EXPECT_EQ(config->current_entry()->first, "prod");
}

// "PROD" differs in case and "prod " by a trailing space; neither may be folded or trimmed into
// "prod". No match gives a null pointer, not an error.
TEST(LoadConfig, CurrentContextMatchesExactlyOrNotAtAll) {
  for (const char* name : {"PROD", "prod ", "other"}) {
    DudezEroConfig config;
    config.current_context = name;
    config.contexts["prod"].server = "s";
    EXPECT_EQ(config.current(), nullptr) << name;
  }
  // A single context is not taken as the current one when no name is set.
  DudezEroConfig none;
  none.contexts["only"] = {};
  EXPECT_EQ(none.current(), nullptr);
}

// The path exists but cannot be read as a file, so it must not pass for the missing file that
// gives an empty configuration.
TEST(LoadConfig, AFolderNamedConfigFailsToRead) {
  const TempDir dir;
  std::filesystem::create_directory(dir.path() / "config");
  auto config = load_config_from(dir.path());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::Io);
  EXPECT_EQ(config.error().context(), "failed to read " + (dir.path() / "config").string());
  // The system's wording is taken from the stored cause, so the test holds whatever the platform
  // calls this failure.
  EXPECT_EQ(config.error().to_string(),
            config.error().context() + ": " + config.error().io_cause()->text);
}

// The place of the first byte that is not UTF-8, in characters; a file in
// UTF-16 is told by its byte-order mark.
TEST(LoadConfig, TextThatIsNotUtf8FailsToReadAtItsPlace) {
  struct Case {
    std::string_view bytes;
    std::string_view why;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps each length, as the UTF-16 texts hold zero bytes that would end a C
  // string. In the first case 19 characters stand before the bad byte, so it is column 20. In the
  // second, "b: " and one two-byte character give column 5, where counting bytes would give 6. The
  // literals are split after the mark because a hex escape would take the "c" that follows as
  // another digit.
  const Case cases[] = {
      {"currentContext: caf\xE9\n"sv, "the file is not valid UTF-8 at line 1 column 20"},
      {"a: \xC3\xA9t\xC3\xA9\nb: \xC3\xA9\xFF\n"sv,
       "the file is not valid UTF-8 at line 2 column 5"},
      {"\xFF\xFE"
       "c\0:\0 \0d\0\n\0"sv,
       "the file is not valid UTF-8 at line 1 column 1: it begins with a UTF-16 byte-order mark"},
      {"\xFE\xFF"
       "\0c\0:\0 \0d\0\n"sv,
       "the file is not valid UTF-8 at line 1 column 1: it begins with a UTF-16 byte-order mark"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    write_file(dir.path() / "config", std::string(c.bytes));
    auto config = load_config_from(dir.path());
    ASSERT_FALSE(config.ok()) << c.why;
    EXPECT_EQ(config.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(config.error().to_string(),
              "failed to read " + (dir.path() / "config").string() + ": " + std::string(c.why));
  }
}

// A user that goes on without the configuration names the file, the place
// and why, and nothing of the text read: not the excerpt, nor a quoted key.
TEST(LoadConfig, TheWarningOfAnUnreadFileShowsNoTextOfIt) {
  struct Case {
    std::string_view text;
    std::string_view why;
  };
  // The secret stands once inside the excerpt of the bad line and once as the repeated key that
  // the message quotes, the two ways text of the file gets into an error.
  const Case cases[] = {
      {"contexts:\n  dev:\n    server: 'https://alice:S3cret@h\n",
       "unterminated quoted scalar at line 3 column 13"},
      {"contexts: {}\nS3cret: 1\nS3cret: 2\n", "duplicate key at line 3 column 1"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    write_file(dir.path() / "config", std::string(c.text));
    auto config = load_config_from(dir.path());
    ASSERT_FALSE(config.ok()) << c.why;
    // The full error must show the secret first; otherwise its absence from the warning below
    // would prove nothing.
    EXPECT_NE(config.error().to_string().find("S3cret"), std::string::npos) << c.why;
    // Compared whole, so an added excerpt or key name would fail: the second case says "duplicate
    // key" without telling which.
    EXPECT_EQ(unread_config_warning(config.error(), "its server is"),
              "The dudezero configuration was not read, so its server is not used: failed to "
              "parse " +
                  (dir.path() / "config").string() + ": " + std::string(c.why));
  }
}

TEST(LoadConfig, AFaultAnywhereFailsToParse) {
  const TempDir dir;
  // The current context "a" is complete; only "b", which nobody selected, lacks its clientId. The
  // load is still refused as a whole.
  write_file(dir.path() / "config",
             "currentContext: a\ncontexts:\n  a: {server: s}\n  b: {oidc: {issuer: i}}\n");
  auto config = load_config_from(dir.path());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::YamlRead);
  const std::string text = config.error().to_string();
  // A search from the end limited to position 0 can match only at the start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("failed to parse " + (dir.path() / "config").string() + ": ", 0), 0u)
      << text;
  EXPECT_NE(text.find("missing field \"clientId\" at line 4"), std::string::npos) << text;
}

// A huge file, or an endless one, is refused once the read passes the
// limit; the error names the file and the limit.
TEST(LoadFiles, AFilePastTheSizeLimitFailsToRead) {
  namespace fs = std::filesystem;
  struct Case {
    const char* file;
    const char* context;
    std::function<std::optional<ConfigError>(const fs::path&)> load;
  };
  // The loaders return different result types; this generic lambda reduces each to its error, or
  // nothing on success, so one table can hold them.
  const auto failure = [](const auto& result) -> std::optional<ConfigError> {
    if (result.ok()) return std::nullopt;
    return result.error();
  };
  // The file's place decides which read is tested: a file inside "credentials" is one context's,
  // while a plain file of that name is the old single file and is reported as legacy.
  const Case cases[] = {
      {"config", "failed to read ",
       [&](const fs::path& d) { return failure(load_config_from(d)); }},
      {"credentials/a", "failed to read ",
       [&](const fs::path& d) { return failure(load_credentials_from(d, "a")); }},
      {"credentials", "failed to read legacy credentials ",
       [&](const fs::path& d) { return failure(load_credentials_from(d, "a")); }},
  };
  for (const Case& c : cases) {
    for (const bool endless : {false, true}) {
      const TempDir dir;
      // The store joins the folder and the file with the system's separator.
      const fs::path path = (dir.path() / c.file).make_preferred();
      // Makes the "credentials" folder for the nested case; for the others the parent is there
      // already and nothing happens.
      fs::create_directories(path.parent_path());
      if (endless) {
#if defined(_WIN32)
        continue;
#else
        // The old single file must be a regular file to be read at all.
        if (std::string_view(c.file) == "credentials") continue;
        // This device never ends and reports no size, so only a limit kept during the read can
        // stop it, not a look at the size beforehand.
        fs::create_symlink("/dev/zero", path);
#endif
      } else {
        write_file(path, "");
        // One byte past the limit, the smallest size that must be refused.
        fs::resize_file(path, vorla_base::platform::kSettingsFileLimit + 1);  // sparse
      }
      const std::optional<ConfigError> error = c.load(dir.path());
      ASSERT_TRUE(error.has_value()) << c.file << " " << endless;
      EXPECT_EQ(error->kind(), ConfigError::Kind::Io);
      EXPECT_EQ(error->to_string(), c.context + path.string() +
                                        ": the file is larger than the limit of 4 MiB");
    }
  }
}

}  // namespace
}  // namespace dudezero_config
