// Per-context credentials files: reading, saving, migration of the old
// single file (also when it stops halfway), refused context names, file
// modes and the atomic write.
#include <gtest/gtest.h>

#include <filesystem>

#include "dudezero_config/credentials.hpp"
#include "dudezero_config/store_files.hpp"
#include "temp_dir.hpp"

namespace dudezero_config {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Switches the forced write failure off whatever a test does.
class CredentialsFiles : public ::testing::Test {
 protected:
  ~CredentialsFiles() override { testing::fail_nth_atomic_write(0); }
  fs::path folder() const { return dir_.path() / "credentials"; }
  TempDir dir_;
};

TEST_F(CredentialsFiles, NothingStoredIsNoCredentialsAndCreatesNothing) {
  auto loaded = load_credentials_from(dir_.path(), "prod");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

TEST_F(CredentialsFiles, SaveThenLoadRoundTrips) {
  const Credentials saved{"tok", std::nullopt, "2030-01-31T08:15:00+00:00"};
  ASSERT_TRUE(save_credentials_to(dir_.path(), "prod", saved).ok());
  EXPECT_EQ(read_file(folder() / "prod"),
            "accessToken: tok\nrefreshToken: null\nexpiresAt: \"2030-01-31T08:15:00+00:00\"\n");
  auto loaded = load_credentials_from(dir_.path(), "prod");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(**loaded, saved);
}

TEST_F(CredentialsFiles, UnknownKeysAreNotWrittenBack) {
  fs::create_directory(folder());
  write_file(folder() / "a", "accessToken: x\nidToken: y\n");
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  ASSERT_TRUE(save_credentials_to(dir_.path(), "a", **loaded).ok());
  EXPECT_EQ(read_file(folder() / "a"), "accessToken: x\nrefreshToken: null\nexpiresAt: null\n");
}

TEST_F(CredentialsFiles, UnparsableFilesFailWithTheirPath) {
  fs::create_directory(folder());
  for (const char* text : {"", "refreshToken: r\n", "accessToken: a\n---\naccessToken: b\n"}) {
    write_file(folder() / "a", text);
    auto loaded = load_credentials_from(dir_.path(), "a");
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error().kind(), ConfigError::Kind::YamlRead);
    EXPECT_EQ(loaded.error().context(), "failed to parse " + (folder() / "a").string());
  }
  fs::remove(folder() / "a");
  fs::create_directory(folder() / "a");
  auto folder_read = load_credentials_from(dir_.path(), "a");
  ASSERT_FALSE(folder_read.ok());
  EXPECT_EQ(folder_read.error().kind(), ConfigError::Kind::Io);
  EXPECT_EQ(folder_read.error().context(), "failed to read " + (folder() / "a").string());
}

// A broken file says where it breaks, never what it holds: the tokens are
// secrets, and the texts reach error messages and logs.
TEST_F(CredentialsFiles, ParseErrorsNameFileLineAndColumnButNoText) {
  struct Case {
    const char* text;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"refreshToken: null\naccessToken: SEKRET-1234: [unclosed\n", 2},
      {"accessToken: [SEKRET-1234\n", 2},
      {"accessToken: \"SEKRET-1234\\q\"\n", 1},
      {"accessToken: \"SEKRET-1234\\uZZZZ\"\n", 1},
      {"accessToken: a\nSEKRET-1234: x\nSEKRET-1234: y\n", 3},
      {"expiresAt: null\n  accessToken: SEKRET-1234\n", 2},
  };
  fs::create_directory(folder());
  for (const Case& c : cases) {
    write_file(folder() / "a", c.text);
    auto loaded = load_credentials_from(dir_.path(), "a");
    ASSERT_FALSE(loaded.ok()) << c.text;
    const YamlError* cause = loaded.error().yaml_cause();
    ASSERT_NE(cause, nullptr) << c.text;
    EXPECT_EQ(cause->line, c.line) << c.text;
    EXPECT_GT(cause->column, 0u) << c.text;
    const std::string shown = loaded.error().to_string();
    EXPECT_EQ(shown.rfind("failed to parse " + (folder() / "a").string() + ": ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" at line " + std::to_string(c.line) + " column " +
                         std::to_string(cause->column)),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("SEKRET"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  }
}

TEST_F(CredentialsFiles, LegacyParseErrorsShowNoTextEither) {
  write_file(dir_.path() / "credentials", "contexts:\n  a:\n    accessToken: SEKRET-1234: [x\n");
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_FALSE(loaded.ok());
  const std::string shown = loaded.error().to_string();
  EXPECT_EQ(shown.rfind("failed to parse legacy credentials " +
                            (dir_.path() / "credentials").string() + ": ",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find(" at line 3 column "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("SEKRET"), std::string::npos) << shown;
}

TEST_F(CredentialsFiles, RefusedContextNamesNeverTouchTheDisk) {
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../x"),
        std::string("a/b"), std::string("a\\b"), std::string("/etc/passwd"), std::string("C:x"),
        std::string("c:"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_context_name(name)) << name;
    auto saved = save_credentials_to(dir_.path(), name, {"t", {}, {}});
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error().kind(), ConfigError::Kind::Message);
    EXPECT_NE(saved.error().to_string().find("invalid context name"), std::string::npos);
    auto loaded = load_credentials_from(dir_.path(), name);
    ASSERT_FALSE(loaded.ok()) << name;
    EXPECT_EQ(loaded.error().kind(), ConfigError::Kind::Message);
  }
  EXPECT_TRUE(names_in(dir_.path()).empty());
  for (const char* name : {"prod", "a.b", "...", ".hidden", "prod:eu", "caf\xC3\xA9", "1"})
    EXPECT_TRUE(is_valid_context_name(name)) << name;
}

#if !defined(_WIN32)
TEST_F(CredentialsFiles, FilesAreOwnerOnlyAndNewFoldersToo) {
  const fs::path nested = dir_.path() / "home" / ".dudezero";
  ASSERT_TRUE(save_credentials_to(nested, "a", {"t", {}, {}}).ok());
  using fs::perms;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & perms::all; };
  EXPECT_EQ(mode(nested / "credentials" / "a"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode(nested / "credentials"), perms::owner_all);
  EXPECT_EQ(mode(nested), perms::owner_all);
  EXPECT_EQ(mode(dir_.path() / "home"), perms::owner_all);
  // A rewrite replaces the file and keeps it owner-only.
  fs::permissions(nested / "credentials" / "a", perms::owner_read | perms::group_read | perms::others_read);
  ASSERT_TRUE(save_credentials_to(nested, "a", {"u", {}, {}}).ok());
  EXPECT_EQ(mode(nested / "credentials" / "a"), perms::owner_read | perms::owner_write);
}
#endif

TEST_F(CredentialsFiles, SavingWhileTheOldFileExistsFails) {
  write_file(dir_.path() / "credentials", "contexts: {}\n");
  auto saved = save_credentials_to(dir_.path(), "a", {"t", {}, {}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), ConfigError::Kind::Io);
  EXPECT_EQ(saved.error().context(),
            "failed to create credentials directory " + folder().string());
  EXPECT_EQ(read_file(dir_.path() / "credentials"), "contexts: {}\n");
}

// --- migration of the old single file ---

constexpr const char* kLegacy =
    "contexts:\n"
    "  b:\n    accessToken: tb\n    refreshToken: rb\n"
    "  a:\n    accessToken: ta\n    expiresAt: 2030-01-01T00:00:00Z\n"
    "  c:\n    accessToken: tc\n";

TEST_F(CredentialsFiles, MigrationWritesEveryContextAndRemovesTheOldFile) {
  write_file(dir_.path() / "credentials", kLegacy);
  auto loaded = load_credentials_from(dir_.path(), "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(**loaded, (Credentials{"tb", "rb", std::nullopt}));
  ASSERT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"credentials"}));
  EXPECT_EQ(read_file(folder() / "a"),
            "accessToken: ta\nrefreshToken: null\nexpiresAt: \"2030-01-01T00:00:00Z\"\n");
}

TEST_F(CredentialsFiles, MigrationWithoutContextsLeavesAnEmptyFolder) {
  write_file(dir_.path() / "credentials", "version: 1\n");
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(CredentialsFiles, UnparsableOldFileStaysWhereItIs) {
  write_file(dir_.path() / "credentials", "contexts: {a: {}}\n");
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind(), ConfigError::Kind::YamlRead);
  EXPECT_EQ(loaded.error().context(),
            "failed to parse legacy credentials " + (dir_.path() / "credentials").string());
  EXPECT_EQ(read_file(dir_.path() / "credentials"), "contexts: {a: {}}\n");
}

// The write of each context is stopped in turn: the failing load reports the
// write error, nothing is lost, and the next load finishes the job.
TEST_F(CredentialsFiles, MigrationStoppedHalfwayLosesNothingAndResumes) {
  for (int failing_write = 1; failing_write <= 3; ++failing_write) {
    SCOPED_TRACE(failing_write);
    const TempDir dir;
    write_file(dir.path() / "credentials", kLegacy);
    testing::fail_nth_atomic_write(failing_write);
    auto failed = load_credentials_from(dir.path(), "c");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(failed.error().context().rfind("failed to write temp file for ", 0), 0u);
    // The old contexts are all still on disk, in the backup.
    const fs::path backup = dir.path() / "credentials.legacy-backup";
    EXPECT_EQ(read_file(backup), kLegacy);
    // Only complete files, no temporary ones.
    EXPECT_EQ(names_in(dir.path() / "credentials").size(), static_cast<std::size_t>(failing_write - 1));

    testing::fail_nth_atomic_write(0);
    auto resumed = load_credentials_from(dir.path(), "c");
    ASSERT_TRUE(resumed.ok()) << resumed.error().to_string();
    EXPECT_EQ(**resumed, (Credentials{"tc", std::nullopt, std::nullopt}));
    EXPECT_EQ(names_in(dir.path() / "credentials"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(fs::exists(backup));
  }
}

TEST_F(CredentialsFiles, ResumedMigrationKeepsNewerFiles) {
  write_file(dir_.path() / "credentials", kLegacy);
  testing::fail_nth_atomic_write(2);
  ASSERT_FALSE(load_credentials_from(dir_.path(), "a").ok());
  testing::fail_nth_atomic_write(0);
  // A refresh between the two runs wrote newer tokens for "a".
  ASSERT_TRUE(save_credentials_to(dir_.path(), "a", {"newer", {}, {}}).ok());
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->access_token, "newer");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CredentialsFiles, ContextsThatCannotBeFileNamesStayInTheBackup) {
  const std::string legacy = "contexts:\n  ok: {accessToken: t}\n  '../evil': {accessToken: e}\n";
  write_file(dir_.path() / "credentials", legacy);
  auto loaded = load_credentials_from(dir_.path(), "ok");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->access_token, "t");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(read_file(dir_.path() / "credentials.legacy-backup"), legacy);
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
}

// --- atomic write ---

TEST_F(CredentialsFiles, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_.path() / "file";
  ASSERT_TRUE(atomic_write(target, "one").ok());
  ASSERT_TRUE(atomic_write(target, "two").ok());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"file"}));

  testing::fail_nth_atomic_write(1);
  auto failed = atomic_write(target, "three");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().context(), "failed to write temp file for " + target.string());
  // The cause names the temporary file, which is gone.
  const std::string cause = failed.error().io_cause()->text;
  EXPECT_NE(cause.find((dir_.path() / ".tmp").string()), std::string::npos) << cause;
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"file"}));
}

TEST_F(CredentialsFiles, AtomicWriteFailuresNameTheirStep) {
  auto no_folder = atomic_write(dir_.path() / "missing" / "file", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().context(),
            "failed to create temp file in " + (dir_.path() / "missing").string());

  fs::create_directory(dir_.path() / "taken");
  write_file(dir_.path() / "taken" / "inside", "keep");
  auto onto_folder = atomic_write(dir_.path() / "taken", "x");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error().context(),
            "failed to persist temp file to " + (dir_.path() / "taken").string());
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"taken"}));
}

}  // namespace
}  // namespace dudezero_config
