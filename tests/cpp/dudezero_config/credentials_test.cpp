// Per-context credentials files: reading, saving, migration of the old
// single file (also when it stops halfway), refused context names, file
// modes and the atomic write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dudezero_config/credentials.hpp"
#include "dudezero_config/store_files.hpp"
#include "support/temp_dir.hpp"
#include "vorla_base/log.hpp"
#include "vorla_base/platform/file_lock.hpp"
#include "vorla_base/wait.hpp"

namespace dudezero_config {
namespace {

namespace fs = std::filesystem;
using vorla_test::names_in;

// The records the library writes, as "LEVEL target message".
std::vector<std::string>& records() {
  static std::vector<std::string> seen;
  return seen;
}

// What the sink does besides keeping each record: a handler's own work.
std::function<void()>& on_record() {
  static std::function<void()> run;
  return run;
}

class RecordingSink : public vorla_base::log::Sink {
 public:
  void write(const vorla_base::log::Record& r) override {
    const char* level = r.level == vorla_base::log::Level::Warn ? "WARN" : "OTHER";
    records().push_back(std::string(level) + " " + std::string(r.target) + " " +
                        std::string(r.message));
    if (on_record()) on_record()();
  }
};

void install_recording_sink() {
  static const bool installed = vorla_base::log::install_sink(std::make_unique<RecordingSink>());
  ASSERT_TRUE(installed);
  vorla_base::log::set_max_level(vorla_base::log::Level::Info);
  records().clear();
}
using vorla_test::read_file;
using vorla_test::TempDir;
using vorla_test::write_file;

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
  for (const char* name : {"prod", "a.b", ".hidden", "caf\xC3\xA9", "1", "console", "COM10"})
    EXPECT_TRUE(is_valid_context_name(name)) << name;
}

// Names each system's files can or cannot hold. POSIX keeps everything but
// separators, NUL, dot names and drive prefixes; Windows also refuses what
// would open a device or a stream, or what it would store under another name.
TEST(ContextNames, RulesOfEachSystem) {
  struct Case {
    std::string name;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"prod", true, true},
      {"team.eu", true, true},
      {"console", true, true},
      {"COM10", true, true},
      {"LPT", true, true},
      {"CONx", true, true},
      {"xCON", true, true},
      {"caf\xC3\xA9", true, true},
      {"COM\xC2\xB4", true, true},  // an acute accent, not a superscript digit
      {"a b", true, true},
      {"", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"C:x", false, false},
      {"CON", true, false},
      {"con", true, false},
      {"Nul", true, false},
      {"aux.txt", true, false},
      {"PRN.tar.gz", true, false},
      {"COM1", true, false},
      {"com9.log", true, false},
      {"COM0", true, false},
      {"LPT5", true, false},
      {"lpt1.", true, false},
      {"CON .txt", true, false},
      {"COM\xC2\xB9", true, false},
      {"lpt\xC2\xB3.x", true, false},
      {"prod:eu", true, false},
      {"prod:", true, false},
      {"ab:$DATA", true, false},
      {"ends.", true, false},
      {"...", true, false},
      {"ends ", true, false},
      {"a<b", true, false},
      {"a>b", true, false},
      {"a\"b", true, false},
      {"a|b", true, false},
      {"a?", true, false},
      {"*", true, false},
      {"tab\there", true, false},
      {"line\nbreak", true, false},
      {"\x1F", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_context_name(c.name, NameRules::Posix), c.posix) << c.name;
    EXPECT_EQ(is_valid_context_name(c.name, NameRules::Windows), c.windows) << c.name;
#if defined(_WIN32)
    EXPECT_EQ(is_valid_context_name(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(is_valid_context_name(c.name), c.posix) << c.name;
#endif
  }
}

// The names this system refuses fail both ways with the same error as the
// other refused names, and write nothing.
TEST_F(CredentialsFiles, SystemsRefusedNamesFailLikeTheOthers) {
#if defined(_WIN32)
  const char* refused[] = {"CON", "nul.txt", "COM1", "a:b", "x.", "a?b"};
#else
  const char* refused[] = {"..", "a/b"};
#endif
  for (const char* name : refused) {
    auto saved = save_credentials_to(dir_.path(), name, {"t", {}, {}});
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error().to_string(), "invalid context name \"" + std::string(name) +
                                             "\": a context name must be a plain file name");
    auto loaded = load_credentials_from(dir_.path(), name);
    ASSERT_FALSE(loaded.ok()) << name;
    EXPECT_EQ(loaded.error().to_string(), saved.error().to_string());
  }
  EXPECT_TRUE(names_in(dir_.path()).empty());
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

// Saving over the file that was read: a file removed or rewritten since
// (a logout, a login) is left as it is, with its folder.
TEST_F(CredentialsFiles, SavingOverTheReadFileOnlyWhereItIsUnchanged) {
  constexpr const char* kRead = "accessToken: read\nrefreshToken: null\nexpiresAt: null\n";
  constexpr const char* kOther = "accessToken: other\nrefreshToken: null\nexpiresAt: null\n";
  constexpr const char* kSaved = "accessToken: saved\nrefreshToken: null\nexpiresAt: null\n";
  struct Case {
    const char* name;
    std::optional<std::string> read;   // what the caller read; none: no file
    std::optional<std::string> now;    // the file at the time of saving
    bool folder_now;                   // the folder at the time of saving
    bool saved;
  };
  const Case cases[] = {
      {"unchanged", kRead, kRead, true, true},
      {"still no file", std::nullopt, std::nullopt, true, true},
      {"still no folder", std::nullopt, std::nullopt, false, true},
      {"removed", kRead, std::nullopt, true, false},
      {"removed with its folder", kRead, std::nullopt, false, false},
      {"rewritten", kRead, kOther, true, false},
      {"written meanwhile", std::nullopt, kOther, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path folder = dir.path() / "credentials";
    if (c.folder_now) fs::create_directory(folder);
    if (c.now) write_file(folder / "a", *c.now);
    auto done = save_credentials_over(dir.path(), "a", {"saved", {}, {}}, c.read);
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    EXPECT_EQ(*done, c.saved);
    EXPECT_EQ(fs::is_directory(folder), c.folder_now || c.saved);
    const std::optional<std::string> expected = c.saved ? std::optional<std::string>(kSaved)
                                                        : c.now;
    EXPECT_EQ(fs::exists(folder / "a") ? std::optional(read_file(folder / "a")) : std::nullopt,
              expected);
  }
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
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".credentials.lock", "credentials"}));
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
// write error, the old file is back as it was with no new file beside it, and
// the next load migrates it whole.
TEST_F(CredentialsFiles, MigrationStoppedHalfwayIsUndoneAndRunsAgain) {
  for (int failing_write = 1; failing_write <= 3; ++failing_write) {
    SCOPED_TRACE(failing_write);
    const TempDir dir;
    write_file(dir.path() / "credentials", kLegacy);
    testing::fail_nth_atomic_write(failing_write);
    auto failed = load_credentials_from(dir.path(), "c");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(failed.error().context().rfind("failed to write temp file for ", 0), 0u);
    EXPECT_EQ(read_file(dir.path() / "credentials"), kLegacy);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".credentials.lock", "credentials"}));

    testing::fail_nth_atomic_write(0);
    auto again = load_credentials_from(dir.path(), "c");
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(**again, (Credentials{"tc", std::nullopt, std::nullopt}));
    EXPECT_EQ(names_in(dir.path() / "credentials"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".credentials.lock", "credentials"}));
  }
}

// What a migration killed at some step leaves, and what the next load makes
// of it: the old file, while there, is the one in force; a complete folder
// without it is put in place, beside what a login wrote meanwhile.
TEST_F(CredentialsFiles, NextLoadFinishesAKilledMigration) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path, text
  const std::string stale = "accessToken: stale\n";
  const std::string newer = "accessToken: newer\n";
  struct Case {
    const char* name;
    Files before;
    std::vector<std::string> tokens;  // of a, b and c after the load ("" = none)
  };
  const Case cases[] = {
      {"half-written folder beside the old file",
       {{"credentials", kLegacy}, {".credentials.partial/a", stale},
        {".credentials.partial/.tmpAbC123", stale}},
       {"ta", "tb", "tc"}},
      {"complete folder of an older old file beside the old file",
       {{"credentials", kLegacy}, {".credentials.complete/a", stale}},
       {"ta", "tb", "tc"}},
      {"complete folder, the old file gone",
       {{".credentials.complete/a", "accessToken: ta\n"},
        {".credentials.complete/b", "accessToken: tb\n"}},
       {"ta", "tb", ""}},
      {"complete folder and a login made meanwhile",
       {{".credentials.complete/a", "accessToken: ta\n"},
        {".credentials.complete/b", "accessToken: tb\n"}, {"credentials/a", newer}},
       {"newer", "tb", ""}},
      {"half-written folder, the old file gone", {{".credentials.partial/a", stale}},
       {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (const auto& [path, text] : c.before) {
      fs::create_directories((dir.path() / path).parent_path());
      write_file(dir.path() / path, text);
    }
    std::vector<std::string> tokens;
    for (const char* context : {"a", "b", "c"}) {
      auto loaded = load_credentials_from(dir.path(), context);
      ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
      tokens.push_back(*loaded ? (*loaded)->access_token : "");
    }
    EXPECT_EQ(tokens, c.tokens);
    std::vector<std::string> left = names_in(dir.path());
    std::erase(left, ".credentials.lock");
    EXPECT_EQ(left, c.tokens[0].empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{"credentials"});
  }
}

// Between a failed migration and the next, the old layout is still the one
// on disk: saving fails as it does before any migration, and nothing the
// failed run wrote comes back.
TEST_F(CredentialsFiles, SavingAfterAFailedMigrationMeetsTheOldFile) {
  write_file(dir_.path() / "credentials", kLegacy);
  testing::fail_nth_atomic_write(2);
  ASSERT_FALSE(load_credentials_from(dir_.path(), "a").ok());
  testing::fail_nth_atomic_write(0);
  auto saved = save_credentials_to(dir_.path(), "a", {"newer", {}, {}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().context(),
            "failed to create credentials directory " + folder().string());
  auto loaded = load_credentials_from(dir_.path(), "a");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->access_token, "ta");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a", "b", "c"}));
}

// A context the migration cannot carry over stays in the backup, which no
// later load reads: a context removed after the migration (a logout) stays
// removed.
TEST_F(CredentialsFiles, MigrationRunsOnceEvenWhenAContextCannotMove) {
  const std::string legacy =
      "contexts:\n  c1: {accessToken: old}\n  team/x: {accessToken: e}\n  '..': {accessToken: d}\n";
  write_file(dir_.path() / "credentials", legacy);
  auto loaded = load_credentials_from(dir_.path(), "c1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->access_token, "old");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"c1"}));
  const fs::path backup = dir_.path() / "credentials.legacy-backup";
  EXPECT_EQ(read_file(backup), legacy);
  EXPECT_FALSE(fs::exists(dir_.path() / "team"));

  fs::remove(folder() / "c1");
  for (int i = 0; i < 2; ++i) {
    auto after = load_credentials_from(dir_.path(), "c1");
    ASSERT_TRUE(after.ok()) << after.error().to_string();
    EXPECT_FALSE(after->has_value());
  }
  EXPECT_TRUE(names_in(folder()).empty());
  EXPECT_EQ(read_file(backup), legacy);
}

TEST_F(CredentialsFiles, MigrationNamesEachContextItLeavesInAWarning) {
  install_recording_sink();
  write_file(dir_.path() / "credentials",
             "contexts:\n  ok: {accessToken: t}\n  team/x: {accessToken: e}\n"
             "  '..': {accessToken: d}\n");
  ASSERT_TRUE(load_credentials_from(dir_.path(), "ok").ok());
  const std::string backup = (dir_.path() / "credentials.legacy-backup").string();
  EXPECT_EQ(records(), (std::vector<std::string>{
                           "WARN _vorla_rs::api_client Credentials of context \"..\" were not "
                           "migrated, since the name cannot be a file name; they are kept in " +
                               backup,
                           "WARN _vorla_rs::api_client Credentials of context \"team/x\" were not "
                           "migrated, since the name cannot be a file name; they are kept in " +
                               backup}));
  // A migration that carries every context over says nothing and keeps no
  // backup.
  records().clear();
  const TempDir clean;
  write_file(clean.path() / "credentials", kLegacy);
  ASSERT_TRUE(load_credentials_from(clean.path(), "a").ok());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(names_in(clean.path()), (std::vector<std::string>{".credentials.lock", "credentials"}));
  vorla_base::log::set_max_level(vorla_base::log::Level::Off);
}

// A handler of the migration's records may load credentials itself, in
// this process or another: the records come once the lock is free.
TEST_F(CredentialsFiles, MigrationRecordsComeAfterTheLockIsReleased) {
  install_recording_sink();
  std::vector<std::string> lock_taken;
  on_record() = [&] {
    auto lock = vorla_base::platform::FileLock::acquire(dir_.path() / ".credentials.lock",
                                                        vorla_base::WaitClock::now());
    lock_taken.push_back(lock.ok() ? "taken" : lock.error().message());
  };
  write_file(dir_.path() / "credentials",
             "contexts:\n  ok: {accessToken: t}\n  team/x: {accessToken: e}\n");
  auto loaded = load_credentials_from(dir_.path(), "ok");
  on_record() = nullptr;
  vorla_base::log::set_max_level(vorla_base::log::Level::Off);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(lock_taken, std::vector<std::string>{"taken"});
}

// The lock only keeps processes of ours apart: where its file cannot be
// opened, the migration and the save after a refresh go on without it.
TEST_F(CredentialsFiles, ALockFileThatCannotBeOpenedIsDoneWithout) {
  fs::create_directory(dir_.path() / ".credentials.lock");
  write_file(dir_.path() / "credentials", kLegacy);
  auto loaded = load_stored_credentials(dir_.path(), "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->credentials.access_token, "tb");
  auto saved = save_credentials_over(dir_.path(), "b", {"refreshed", "rb2", {}}, (*loaded)->text);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(read_file(folder() / "b"),
            "accessToken: refreshed\nrefreshToken: rb2\nexpiresAt: null\n");
}

// Another process holding the lock: the load waits for it up to the call's
// deadline and says why it gave up. The save after a refresh waits as long,
// then writes without the lock: the provider may have rotated the refresh
// token it holds, so giving up would lose the only copy of the new one.
TEST_F(CredentialsFiles, AWaitForTheLockEndsAtTheCallsDeadline) {
  write_file(dir_.path() / "credentials", kLegacy);  // a load migrates under the lock
  const TempDir migrated;                             // a save after a refresh locks
  fs::create_directory(migrated.path() / "credentials");
  const fs::path saved_file = migrated.path() / "credentials" / "a";
  const auto lock_of = [](const fs::path& dir) { return dir / ".credentials.lock"; };
  const auto hold = [](const fs::path& path) {
    return vorla_base::platform::FileLock::acquire(path, vorla_base::WaitClock::now());
  };
  auto holder = hold(lock_of(dir_.path()));
  auto other_holder = hold(lock_of(migrated.path()));
  ASSERT_TRUE(holder.ok() && other_holder.ok());
  const auto load = [&] { return load_credentials_from(dir_.path(), "a"); };
  struct Case {
    const char* name;
    bool interrupted;  // else the deadline ends the wait
    const char* end;
  };
  const Case cases[] = {
      {"deadline", false, ": timed out waiting for another process to release it"},
      {"interrupt", true, ": interrupted while waiting for another process to release it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(saved_file, "accessToken: ta\nrefreshToken: used\n");
    const vorla_base::CallDeadline limit(vorla_base::WaitClock::now() +
                                         std::chrono::milliseconds(c.interrupted ? 60'000 : 100));
    const vorla_base::InterruptCheck stop([&] { return c.interrupted; });
    auto loaded = load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().to_string(), "failed to lock " + lock_of(dir_.path()).string() + c.end);
    auto saved = save_credentials_over(migrated.path(), "a", {"x", "rotated", {}},
                                       "accessToken: ta\nrefreshToken: used\n");
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_TRUE(*saved);
    EXPECT_EQ(read_file(saved_file), "accessToken: x\nrefreshToken: rotated\nexpiresAt: null\n");
    // The caller still ends its call for the interrupt.
    EXPECT_EQ(vorla_base::InterruptCheck::tripped(), c.interrupted);
  }
  EXPECT_EQ(read_file(dir_.path() / "credentials"), kLegacy);
}

// A context that cannot move into a `credentials` folder made meanwhile
// keeps its only copy, and only a load of that context fails, saying why;
// the copies of contexts already in place are dropped, so that a logout
// made before the obstacle goes is not undone. The next load moves it.
TEST_F(CredentialsFiles, AContextThatCannotMoveInIsKeptForTheNextLoad) {
  install_recording_sink();
  std::vector<std::string> lock_taken;
  on_record() = [&] {
    auto lock = vorla_base::platform::FileLock::acquire(dir_.path() / ".credentials.lock",
                                                        vorla_base::WaitClock::now());
    lock_taken.push_back(lock.ok() ? "taken" : lock.error().message());
  };
  const fs::path complete = dir_.path() / ".credentials.complete";
  fs::create_directories(complete);
  for (const char* name : {"a", "b", "c", "d"})
    write_file(complete / name, std::string("accessToken: t") + name + "\n");
  // A login of the tool meanwhile, and a folder where b's file goes (a
  // permission would not stop root).
  fs::create_directories(folder() / "b" / "made-by-another-user");
  write_file(folder() / "a", "accessToken: newer\n");
  write_file(folder() / "d", "accessToken: newer-d\n");
  const auto load = [&](const char* name) -> std::string {
    auto loaded = load_credentials_from(dir_.path(), name);
    if (!loaded) return loaded.error().to_string();
    return *loaded ? (*loaded)->access_token : "none";
  };
  const std::string failed_b = "failed to move credentials of context \"b\" from " +
                               complete.string() + " to " + (folder() / "b").string() +
                               ": something that is not a file is at that path";
  EXPECT_EQ(load("c"), "tc");
  EXPECT_EQ(names_in(complete), std::vector<std::string>{"b"});
  EXPECT_EQ(load("b"), failed_b);
  EXPECT_EQ(load("a"), "newer");
  // The Warn of each load but b's own, each with the lock free.
  const std::string warned = "WARN _vorla_rs::api_client " + failed_b +
                             "; they are kept there until a later load can move them";
  EXPECT_EQ(records(), (std::vector<std::string>{warned, warned}));
  EXPECT_EQ(lock_taken, (std::vector<std::string>{"taken", "taken"}));
  on_record() = nullptr;
  vorla_base::log::set_max_level(vorla_base::log::Level::Off);

  // Logouts of a and d, then the obstacle goes.
  fs::remove(folder() / "a");
  fs::remove(folder() / "d");
  fs::remove_all(folder() / "b");
  std::vector<std::string> tokens;
  for (const char* name : {"a", "b", "c", "d"}) tokens.push_back(load(name));
  EXPECT_EQ(tokens, (std::vector<std::string>{"none", "tb", "tc", "none"}));
  EXPECT_FALSE(fs::exists(complete));
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"b", "c"}));
}

// A move the system refuses for another reason (a folder made by a run
// under sudo) is met the same way.
TEST_F(CredentialsFiles, AMoveTheSystemRefusesKeepsOnlyThatContext) {
  const fs::path complete = dir_.path() / ".credentials.complete";
  fs::create_directories(complete);
  fs::create_directories(folder());
  for (const char* name : {"a", "b", "c"})
    write_file(complete / name, std::string("accessToken: t") + name + "\n");
  write_file(folder() / "a", "accessToken: newer\n");
  testing::fail_nth_context_move(2);  // b's, after a's (there already)
  auto failed = load_credentials_from(dir_.path(), "b");
  testing::fail_nth_context_move(0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().context(), "failed to move credentials of context \"b\" from " +
                                          complete.string() + " to " + (folder() / "b").string());
  EXPECT_EQ(names_in(complete), std::vector<std::string>{"b"});
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a", "c"}));
  auto loaded = load_credentials_from(dir_.path(), "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->access_token, "tb");
  EXPECT_FALSE(fs::exists(complete));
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

// Temporary files left by interrupted writes hold tokens: the next write
// that succeeds in the folder removes them, but not a fresh one, which may be
// another process's write under way, nor files of other names.
TEST_F(CredentialsFiles, SuccessfulWriteRemovesLeftoverTemporaryFiles) {
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".tmpAbC123", ".tmpzzzzzz", ".tmpABCDEFG", ".tmp12345", "x.tmpAbC123",
                           ".tmpAb-123", "keep"}) {
    write_file(dir_.path() / name, "accessToken: leaked\n");
    fs::last_write_time(dir_.path() / name, an_hour_ago);
  }
  write_file(dir_.path() / ".tmpFresh1", "accessToken: in flight\n");
  fs::create_directory(dir_.path() / ".tmpFolder");
#if !defined(_WIN32)
  // Windows' file times of folders are not set this way.
  fs::last_write_time(dir_.path() / ".tmpFolder", an_hour_ago);
#endif

  testing::fail_nth_atomic_write(1);
  ASSERT_FALSE(atomic_write(dir_.path() / "file", "x").ok());
  EXPECT_EQ(names_in(dir_.path()).size(), 9u);

  ASSERT_TRUE(atomic_write(dir_.path() / "file", "y").ok());
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{".tmp12345", ".tmpABCDEFG", ".tmpAb-123", ".tmpFolder",
                                      ".tmpFresh1", "file", "keep", "x.tmpAbC123"}));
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
