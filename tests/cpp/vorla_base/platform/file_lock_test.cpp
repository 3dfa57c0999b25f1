// The lock file: waits that end at their deadline or at the interrupt test,
// places where no lock can be had, and children made by fork().
#include "vorla_base/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "support/temp_dir.hpp"
#include "vorla_base/wait.hpp"

namespace vorla_base::platform {
namespace {

namespace fs = std::filesystem;
using vorla_test::TempDir;

WaitClock::time_point in_ms(long ms) { return WaitClock::now() + std::chrono::milliseconds(ms); }

constexpr long kLongMs = 60'000;  // far beyond any case; only a hang reaches it

// Another holder of the same file (a second open file, as another process
// has): the wait ends at the deadline or at the interrupt test, each with
// its own error; a free lock is taken even when the deadline has passed.
TEST(FileLock, WaitEndsAtTheDeadlineOrTheInterruptTest) {
  struct Case {
    const char* name;
    bool held_by_another;
    long deadline_ms;
    int interrupt_on_call;  // the interrupt test says yes from this call on; 0: never
    std::optional<std::errc> error;
  };
  const Case cases[] = {
      {"deadline", true, 200, 0, std::errc::timed_out},
      {"deadline passed already", true, -1, 0, std::errc::timed_out},
      {"interrupt", true, kLongMs, 3, std::errc::interrupted},
      {"free, deadline passed already", false, -1, 0, std::nullopt},
      {"free, interrupted already", false, kLongMs, 1, std::nullopt},
  };
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FileLock> other;
    if (c.held_by_another) {
      auto held = FileLock::acquire(path, in_ms(kLongMs));
      ASSERT_TRUE(held.ok()) << held.error().message();
      other.emplace(std::move(held).value());
    }
    int calls = 0;
    const InterruptCheck check(
        [&] { return c.interrupt_on_call != 0 && ++calls >= c.interrupt_on_call; });
    auto lock = FileLock::acquire(path, in_ms(c.deadline_ms));
    if (c.error) {
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error(), *c.error);
    } else {
      EXPECT_TRUE(lock.ok()) << lock.error().message();
    }
  }
}

TEST(FileLock, WaitEndsWhenTheHolderLetsGo) {
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  auto held = FileLock::acquire(path, in_ms(kLongMs));
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::optional<FileLock> holder(std::move(held).value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    holder.reset();
  });
  auto lock = FileLock::acquire(path, in_ms(kLongMs));
  releaser.join();
  EXPECT_TRUE(lock.ok()) << lock.error().message();
  // Once taken, it keeps the next one out.
  auto next = FileLock::acquire(path, in_ms(0));
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), std::errc::timed_out);
}

#if !defined(_WIN32)

// Where the file cannot be opened, the lock is gone without: acquire
// succeeds, every time, and locks nothing that keeps another out.
TEST(FileLock, AFileThatCannotBeOpenedIsDoneWithout) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a folder at the path", [](const fs::path& p) { fs::create_directory(p); }},
      {"a file without permissions",
       [](const fs::path& p) {
         vorla_test::write_file(p, "");
         fs::permissions(p, fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a file without permissions" && ::geteuid() == 0) {
      std::printf("skipped \"%s\": permissions do not stop root\n", c.name);
      continue;
    }
    const TempDir dir;
    const fs::path path = dir.path() / ".lock";
    c.make(path);
    auto first = FileLock::acquire(path, in_ms(kLongMs));
    ASSERT_TRUE(first.ok()) << first.error().message();
    auto second = FileLock::acquire(path, in_ms(0));
    EXPECT_TRUE(second.ok()) << second.error().message();
  }
}

// A child forked while the lock is held does not keep it: once the parent
// lets go, a third holder takes it while the child still lives. The child's
// copy of the lock object then closes nothing, not even a descriptor that
// now has the old number.
TEST(FileLock, AForkedChildDoesNotKeepTheLock) {
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  auto held = FileLock::acquire(path, in_ms(kLongMs));
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::optional<FileLock> lock(std::move(held).value());
  int started[2];
  int go_on[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(started[0]);
    ::close(go_on[1]);
    // Descriptors that take the lowest free numbers, the lock's old one among them.
    int opened[16];
    for (int& fd : opened) fd = ::open("/dev/null", O_RDONLY);
    lock.reset();
    int still_open = 0;
    for (const int fd : opened) still_open += fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
    (void)::write(started[1], "s", 1);
    char byte;
    (void)::read(go_on[0], &byte, 1);  // until the parent is done
    ::_exit(still_open == 16 ? 0 : 3);
  }
  ::close(started[1]);
  ::close(go_on[0]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);  // the child runs
  ::close(started[0]);
  lock.reset();
  auto third = FileLock::acquire(path, in_ms(0));  // one try: the release is at once
  EXPECT_TRUE(third.ok()) << third.error().message();
  ::close(go_on[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's copy closed a descriptor it did not own";
}


#if defined(__linux__)

// Waits up to `ms` for `done`; whether it came.
bool wait_for(const std::function<bool()>& done, long ms) {
  const auto end = in_ms(ms);
  while (!done() && WaitClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

std::atomic<bool> lease_broken{false};

// The open of a lock file may last (a hung network home; here a lease that
// holds the open back until its holder lets go): a fork in another thread
// meanwhile does not wait for it.
TEST(FileLock, AForkDoesNotWaitForAnOpenOfTheLockFile) {
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  vorla_test::write_file(path, "");
  struct sigaction told {};
  struct sigaction before {};
  told.sa_handler = [](int) { lease_broken = true; };
  ASSERT_EQ(::sigaction(SIGIO, &told, &before), 0);
  lease_broken = false;
  const int lessee = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lessee, 0);
  if (::fcntl(lessee, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    ::close(lessee);
    ::sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no lease on this file system: " << std::strerror(error);
  }
  std::atomic<bool> acquired{false};
  std::thread opener([&] {
    EXPECT_TRUE(FileLock::acquire(path, in_ms(kLongMs)).ok());
    acquired = true;
  });
  // The lease's holder is told once the open waits for it.
  const bool open_waits = wait_for([] { return lease_broken.load(); }, 10'000);
  std::atomic<pid_t> child{-1};
  std::thread forker([&] {
    const pid_t made = ::fork();
    if (made == 0) ::_exit(0);
    child = made;
  });
  const bool forked_during_the_open =
      wait_for([&] { return child.load() != -1; }, 10'000) && !acquired.load();
  ::fcntl(lessee, F_SETLEASE, F_UNLCK);
  ::close(lessee);
  forker.join();
  opener.join();
  ::sigaction(SIGIO, &before, nullptr);
  ASSERT_GT(child.load(), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child.load(), &status, 0), child.load());
  EXPECT_TRUE(open_waits);
  EXPECT_TRUE(forked_during_the_open) << "the fork waited for the lock file's open";
}

#endif

// A fork between the lock file's open and the lock: the child's copy of
// that descriptor must not be the one then locked, or the lock would stay
// taken while the child lives.
TEST(FileLock, AForkRightAfterTheOpenDoesNotShareTheLock) {
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  const std::string lock_path = path.string();
  int go_on[2];
  ASSERT_EQ(::pipe(go_on), 0);
  pid_t child = -1;
  testing::after_lock_file_open([&] {
    if (child != -1) return;
    child = ::fork();
    if (child != 0) return;
    // Once the parent holds the lock: does any descriptor of the lock file
    // the child has share it?
    char byte;
    (void)::read(go_on[0], &byte, 1);
    int shared = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      char link[64];
      char target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      if (lock_path == target && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++shared;
    }
    ::_exit(shared == 0 ? 0 : 3);
  });
  auto lock = FileLock::acquire(path, in_ms(kLongMs));
  testing::after_lock_file_open(nullptr);
  EXPECT_TRUE(lock.ok()) << lock.error().message();
  (void)::write(go_on[1], "g", 1);
  ::close(go_on[0]);
  ::close(go_on[1]);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child shares the lock taken after the fork";
}

// Forks that meet every open of the lock file (each child ends at once):
// the lock is still taken, not skipped.
TEST(FileLock, ForksAtEveryOpenStillTakeTheLock) {
  const TempDir dir;
  const fs::path path = dir.path() / ".lock";
  int forks = 0;
  bool children_ok = true;
  testing::after_lock_file_open([&] {
    if (forks == 50) return;  // a bound for a lock that would retry forever
    ++forks;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    children_ok = children_ok && child > 0 && ::waitpid(child, &status, 0) == child;
  });
  auto lock = FileLock::acquire(path, in_ms(kLongMs));
  testing::after_lock_file_open(nullptr);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_TRUE(children_ok);
  EXPECT_GT(forks, 1);
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock was not taken";
  ::close(other);
}

#endif

}  // namespace
}  // namespace vorla_base::platform
