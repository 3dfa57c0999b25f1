#include "vorla_base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vlog = vorla_base::log;

namespace {

struct Seen {
  vlog::Level level;
  std::string target, message, file;
  std::uint32_t line;
};

std::vector<Seen>& seen() {
  static std::vector<Seen> records;
  return records;
}

class RecordingSink : public vlog::Sink {
 public:
  void write(const vlog::Record& r) noexcept override {
    seen().push_back(
        {r.level, std::string(r.target), std::string(r.message), std::string(r.file), r.line});
  }
};

// The sink is process-wide and installed once for the whole test binary.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool installed = vlog::install_sink(std::make_unique<RecordingSink>());
    ASSERT_TRUE(installed);
    seen().clear();
    vlog::set_max_level(vlog::Level::Debug);
  }
};

TEST_F(Log, SecondSinkIsRefusedAndTheFirstStays) {
  vlog::Sink* first = vlog::sink();
  EXPECT_FALSE(vlog::install_sink(std::make_unique<RecordingSink>()));
  EXPECT_EQ(vlog::sink(), first);
}

TEST_F(Log, RecordCarriesLevelTargetMessageAndSource) {
  vlog::info("_vorla_rs::table_builder", "hello");
  const int line = __LINE__ - 1;
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].level, vlog::Level::Info);
  EXPECT_EQ(seen()[0].target, "_vorla_rs::table_builder");
  EXPECT_EQ(seen()[0].message, "hello");
  EXPECT_NE(seen()[0].file.find("log_test.cpp"), std::string::npos);
  EXPECT_EQ(seen()[0].line, static_cast<std::uint32_t>(line));
}

TEST_F(Log, LevelsAboveTheMaximumAreDroppedWithoutBuildingTheMessage) {
  int built = 0;
  auto message = [&] {
    ++built;
    return std::string("text");
  };
  vlog::trace("t", message);
  EXPECT_EQ(built, 0);
  vlog::debug("t", message);
  vlog::error("t", message);
  vlog::warn("t", "w");
  EXPECT_EQ(built, 2);
  ASSERT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen()[0].level, vlog::Level::Debug);
  EXPECT_EQ(seen()[1].level, vlog::Level::Error);
  EXPECT_EQ(seen()[2].level, vlog::Level::Warn);

  vlog::set_max_level(vlog::Level::Off);
  vlog::error("t", message);
  EXPECT_EQ(built, 2);
  EXPECT_EQ(vlog::max_level(), vlog::Level::Off);
}

}  // namespace
