// The migration of the old single credentials file across processes: a load
// killed at each file-system call of the migration loses no context, and
// loads started together all succeed. The kills come from strace's fault
// injection; the tests skip where strace cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dudezero_config/credentials.hpp"
#include "support/temp_dir.hpp"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace dudezero_config {
namespace {

namespace fs = std::filesystem;
using vorla_test::names_in;
using vorla_test::read_file;
using vorla_test::TempDir;
using vorla_test::write_file;

#if !defined(_WIN32)

constexpr const char* kLegacy =
    "contexts:\n"
    "  b:\n    accessToken: tb\n    refreshToken: rb\n"
    "  a:\n    accessToken: ta\n    expiresAt: 2030-01-01T00:00:00Z\n"
    "  c:\n    accessToken: tc\n";
const std::map<std::string, std::string> kTokens{{"a", "ta"}, {"b", "tb"}, {"c", "tc"}};
constexpr const char* kAllLoaded = "a=ta\nb=tb\nc=tc\n";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command; its wait status.
int run(const std::string& command) { return std::system(command.c_str()); }

bool killed(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
}

bool strace_runs() {
  return run("strace -f -qq -o /dev/null -e trace=openat true >/dev/null 2>&1") == 0;
}

// Every context is found, and nothing of the migration (a copy of a token)
// is left beside the folder; the empty lock file may stay.
void expect_every_context_found(const fs::path& dir) {
  for (const auto& [name, token] : kTokens) {
    auto loaded = load_credentials_from(dir, name);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value()) << name;
    EXPECT_EQ((*loaded)->access_token, token);
  }
  std::vector<std::string> left = names_in(dir);
  std::erase(left, ".credentials.lock");
  EXPECT_EQ(left, (std::vector<std::string>{"credentials"}));
  EXPECT_EQ(names_in(dir / "credentials"), (std::vector<std::string>{"a", "b", "c"}));
}

// For each call that changes files, the load is killed at its first, second,
// ... call until one run completes. The next load in this process must find
// every context, and a logout after it must last.
TEST(MigrationAcrossProcesses, KilledAtAnyFileCallLosesNoContext) {
  if (!strace_runs()) GTEST_SKIP() << "strace cannot trace processes here (no strace or no ptrace)";
  const std::vector<std::string> calls{"openat", "write", "fsync", "fdatasync", "mkdir",
                                       "rename", "renameat", "renameat2", "link", "unlink",
                                       "unlinkat", "rmdir", "flock", "close"};
  int kills = 0;
  for (const std::string& call : calls) {
    if (run("strace -qq -o /dev/null -e trace=" + call + " true >/dev/null 2>&1") != 0)
      continue;  // not a call of this system
    for (int n = 1;; ++n) {
      SCOPED_TRACE(call + " #" + std::to_string(n));
      ASSERT_LT(n, 500) << "the load never completed";
      const TempDir dir;
      write_file(dir.path() / "credentials", kLegacy);
      const fs::path out = dir.path().parent_path() / (dir.path().filename().string() + ".out");
      // LeakSanitizer, where built in, cannot run under a tracer.
      const int status = run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                             "strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" +
                             call + ":signal=KILL:when=" + std::to_string(n) + " " +
                             quoted(LOAD_CREDENTIALS_TOOL) + " " + quoted(dir.path()) +
                             " a b c > " + quoted(out) + " 2>&1");
      const std::string printed = read_file(out);
      fs::remove(out);
      if (!killed(status)) {
        ASSERT_EQ(status, 0) << printed;
        EXPECT_EQ(printed, kAllLoaded);
        expect_every_context_found(dir.path());
        break;
      }
      ++kills;
      expect_every_context_found(dir.path());
      if (HasFailure()) return;
      ASSERT_TRUE(fs::remove(dir.path() / "credentials" / "a"));  // a logout
      auto after = load_credentials_from(dir.path(), "a");
      ASSERT_TRUE(after.ok()) << after.error().to_string();
      EXPECT_FALSE(after->has_value());
    }
  }
  // The loader's own calls alone are a few dozen; the migration adds more.
  EXPECT_GT(kills, 40);
}

// Eight processes start loading at the same moment on a folder still in the
// old layout, several times over: every one finds every context.
TEST(MigrationAcrossProcesses, LoadsStartedTogetherAllSucceed) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const fs::path store = dir.path() / "store";
    const fs::path barrier = dir.path() / "barrier";
    const fs::path outputs = dir.path() / "outputs";
    for (const fs::path& folder : {store, barrier, outputs}) fs::create_directory(folder);
    write_file(store / "credentials", kLegacy);
    std::string script;
    for (int i = 0; i < kProcesses; ++i) {
      const std::string out = quoted(outputs / std::to_string(i));
      script += "(" + quoted(LOAD_CREDENTIALS_TOOL) + " --together " +
                std::to_string(kProcesses) + " " + quoted(barrier) + " " + quoted(store) +
                " a b c > " + out + " 2>&1; echo \"exit $?\" >> " + out + ") & ";
    }
    ASSERT_EQ(run(script + "wait"), 0);
    for (int i = 0; i < kProcesses; ++i)
      EXPECT_EQ(read_file(outputs / std::to_string(i)), std::string(kAllLoaded) + "exit 0\n")
          << "process " << i;
    expect_every_context_found(store);
    if (HasFailure()) return;
  }
}

#else

TEST(MigrationAcrossProcesses, KilledAtAnyFileCallLosesNoContext) {
  GTEST_SKIP() << "strace's fault injection is a Linux tool";
}

TEST(MigrationAcrossProcesses, LoadsStartedTogetherAllSucceed) {
  GTEST_SKIP() << "the processes are started by a POSIX shell";
}

#endif

}  // namespace
}  // namespace dudezero_config
