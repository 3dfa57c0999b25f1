// Whole-file reads under a size limit.
#include "vorla_base/platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/temp_dir.hpp"

namespace vorla_base::platform {
namespace {

using vorla_test::TempDir;

// Sizes around each limit, and around the read's chunk (64 KiB).
TEST(ReadFile, UpToTheLimitWholeOnePastItRefused) {
  struct Case {
    std::size_t size;
    std::size_t limit;
  };
  constexpr std::size_t kChunk = 64 * 1024;
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {0, 10},
      {10, 10},
      {11, 10},
      {kChunk - 1, kChunk - 1},
      {kChunk, kChunk - 1},
      {kChunk, kChunk},
      {kChunk + 1, kChunk},
      {3 * kChunk + 5, 3 * kChunk + 5},
      {3 * kChunk + 6, 3 * kChunk + 5},
      {5 * kChunk, 3 * kChunk + 5},
  };
  const TempDir dir;
  const std::filesystem::path path = dir.path() / "file";
  for (const Case& c : cases) {
    std::string text(c.size, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    vorla_test::write_file(path, text);
    auto read = read_file(path, c.limit);
    if (c.size <= c.limit) {
      ASSERT_TRUE(read.ok()) << c.size << " " << c.limit << ": " << read.error().message();
      EXPECT_EQ(*read, text) << c.size << " " << c.limit;
    } else {
      ASSERT_FALSE(read.ok()) << c.size << " " << c.limit;
      EXPECT_EQ(read.error(), std::errc::file_too_large) << c.size << " " << c.limit;
    }
  }
}

TEST(ReadFile, OtherFailuresAreNotTheLimit) {
  const TempDir dir;
  for (const auto& path : {dir.path(), dir.path() / "missing"}) {
    auto read = read_file(path, kSettingsFileLimit);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_NE(read.error(), std::errc::file_too_large) << path;
  }
}

// Neither the size a device reports (0) nor its endless content makes the
// read go on: it stops one byte past the limit.
TEST(ReadFile, EndlessDeviceStopsAtTheLimit) {
#if defined(_WIN32)
  GTEST_SKIP() << "no endless device on Windows";
#else
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, kTrustFileLimit}) {
    auto read = read_file("/dev/zero", limit);
    ASSERT_FALSE(read.ok()) << limit;
    EXPECT_EQ(read.error(), std::errc::file_too_large) << limit;
  }
#endif
}

// A pipe named where a file is expected (SSL_CERT_FILE=<(...), a mistaken
// mkfifo) never holds the read up, with or without a writer.
TEST(ReadFile, PipeNeverWaits) {
#if defined(_WIN32)
  GTEST_SKIP() << "no named pipes in the file system on Windows";
#else
  using namespace std::chrono_literals;
  const TempDir dir;
  const std::filesystem::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Reads the pipe on a thread; a read that waits past the bound is ended
  // by a writer that sends more than the limit, and the case fails.
  const auto read_pipe = [&] {
    auto reading = std::async(std::launch::async, [&] { return read_file(pipe, 100); });
    if (reading.wait_for(10s) != std::future_status::ready) {
      const int rescue = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (rescue >= 0) {
        const std::string past_the_limit(200, 'x');
        (void)!::write(rescue, past_the_limit.data(), past_the_limit.size());
        ::close(rescue);
      }
      ADD_FAILURE() << "the read waited on the pipe";
    }
    return reading.get();
  };

  auto without_writer = read_pipe();
  ASSERT_TRUE(without_writer.ok()) << without_writer.error().message();
  EXPECT_EQ(*without_writer, "");

  // A writer that keeps the pipe open and sends nothing.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  auto idle_writer = read_pipe();
  ::close(writer);
  ASSERT_FALSE(idle_writer.ok());
  EXPECT_EQ(idle_writer.error(), std::errc::resource_unavailable_try_again);
#endif
}

TEST(ReadFile, TooLargeTextNamesTheLimit) {
  EXPECT_EQ(too_large_text(kSettingsFileLimit), "the file is larger than the limit of 4 MiB");
  EXPECT_EQ(too_large_text(kTrustFileLimit), "the file is larger than the limit of 64 MiB");
  EXPECT_EQ(too_large_text(1000), "the file is larger than the limit of 1000 bytes");
  EXPECT_EQ(too_large_text(0), "the file is larger than the limit of 0 bytes");
}

}  // namespace
}  // namespace vorla_base::platform
