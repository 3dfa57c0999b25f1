// Whole-file reads under a size limit.
#include "vorla_base/platform/files.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

TEST(ReadFile, TooLargeTextNamesTheLimit) {
  EXPECT_EQ(too_large_text(kSettingsFileLimit), "the file is larger than the limit of 4 MiB");
  EXPECT_EQ(too_large_text(kTrustFileLimit), "the file is larger than the limit of 64 MiB");
  EXPECT_EQ(too_large_text(1000), "the file is larger than the limit of 1000 bytes");
  EXPECT_EQ(too_large_text(0), "the file is larger than the limit of 0 bytes");
}

}  // namespace
}  // namespace vorla_base::platform
