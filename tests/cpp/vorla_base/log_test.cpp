/*
 * Checks the route of a log record from the logging call to the process-wide sink, or to a
 * diverter while a scope on the calling thread is active. The sink used here copies what it
 * receives into one shared list, which the fixture clears before each test. That list has no lock,
 * so tests join their other threads before reading it.
 */
#include "vorla_base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vlog = vorla_base::log;

namespace {

// Owns its strings, so a record can still be checked after the logged texts are gone.
struct Seen {
  vlog::Level level;
  std::string target, message, file;
  std::uint32_t line;
};

std::vector<Seen>& seen() {
  static std::vector<Seen> records;
  return records;
}

Seen copy(const vlog::Record& r) {
  return {r.level, std::string(r.target), std::string(r.message), std::string(r.file), r.line};
}

// Records under this target are ones the sink would drop.
constexpr const char* kUnwanted = "unwanted";

// write does not apply the filter itself, so an unwanted record handed to it would show up in the
// list.
class RecordingSink : public vlog::Sink {
 public:
  void write(const vlog::Record& r) noexcept override { seen().push_back(copy(r)); }
  bool wants(const vlog::Record& r) noexcept override { return r.target != kUnwanted; }
};

// Keeps what it is given, as a diverter that hands records on later does.
class Keeper final : public vlog::Diverter {
 public:
  std::vector<vlog::OwnedRecord> kept;
  void divert(const vlog::Record& r) override { kept.emplace_back(r); }
};

using Texts = std::vector<std::string>;

// Serves both Seen and OwnedRecord, since it needs only a message member.
template <class R>
Texts messages(const std::vector<R>& records) {
  Texts out;
  for (const auto& r : records) out.push_back(r.message);
  return out;
}

// The sink is process-wide and installed once for the whole test binary.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes the installation run once per process; a second attempt would be refused
    // and fail the assertion in later tests.
    static const bool installed = vlog::install_sink(std::make_unique<RecordingSink>());
    ASSERT_TRUE(installed);
    seen().clear();
    // The level outlives a test, and one test leaves it at Off, so it is set again each time.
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
  // Must stay directly below the logging call, whose line number it works out.
  const int line = __LINE__ - 1;
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].level, vlog::Level::Info);
  EXPECT_EQ(seen()[0].target, "_vorla_rs::table_builder");
  EXPECT_EQ(seen()[0].message, "hello");
  // Searches for the name because the recorded path may have folders in front.
  EXPECT_NE(seen()[0].file.find("log_test.cpp"), std::string::npos);
  EXPECT_EQ(seen()[0].line, static_cast<std::uint32_t>(line));
}

TEST_F(Log, LevelsAboveTheMaximumAreDroppedWithoutBuildingTheMessage) {
  int built = 0;
  // Passed as a callable, so the count shows whether the logger asked for the text.
  auto message = [&] {
    ++built;
    return std::string("text");
  };
  vlog::trace("t", message);
  EXPECT_EQ(built, 0);
  vlog::debug("t", message);
  vlog::error("t", message);
  vlog::warn("t", "w");
  // Trace built nothing, debug and error built one text each, and warn was given a finished
  // string.
  EXPECT_EQ(built, 2);
  ASSERT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen()[0].level, vlog::Level::Debug);
  EXPECT_EQ(seen()[1].level, vlog::Level::Error);
  EXPECT_EQ(seen()[2].level, vlog::Level::Warn);

  vlog::set_max_level(vlog::Level::Off);
  vlog::error("t", message);
  // Off drops even errors, so the count stays at 2.
  EXPECT_EQ(built, 2);
  EXPECT_EQ(vlog::max_level(), vlog::Level::Off);
}

TEST_F(Log, DivertedRecordsSkipTheSinkAndScopesNest) {
  Keeper outer, inner;
  vlog::info("t", "before");
  {
    vlog::DivertScope to_outer(outer);
    vlog::info("t", "outer 1");
    {
      vlog::DivertScope to_inner(inner);
      vlog::warn("t", "inner");
    }
    // Leaving the inner scope brings back the outer diverter, not the sink.
    vlog::info("t", "outer 2");
  }
  vlog::info("t", "after");
  EXPECT_EQ(messages(seen()), (Texts{"before", "after"}));
  EXPECT_EQ(messages(outer.kept), (Texts{"outer 1", "outer 2"}));
  EXPECT_EQ(messages(inner.kept), (Texts{"inner"}));
}

TEST_F(Log, AKeptRecordReachesTheSinkWholeFromAnotherThread) {
  Keeper keeper;
  std::uint32_t line = 0;
  {
    vlog::DivertScope diverted(keeper);
    std::string message = "built " + std::to_string(42);
    std::string target = "_vorla_rs::api_client";
    vlog::warn(target, message);
    line = __LINE__ - 1;
    // Same-length overwriting would turn the kept text into x's if the record only pointed at
    // these strings.
    message.assign(message.size(), 'x');  // the record's texts are copies
    target.assign(target.size(), 'x');
  }
  ASSERT_EQ(keeper.kept.size(), 1u);
  // The keeper outlives the thread because of the join, so the view stays valid during the write.
  std::thread([&] { vlog::sink()->write(keeper.kept[0].view()); }).join();
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].level, vlog::Level::Warn);
  EXPECT_EQ(seen()[0].target, "_vorla_rs::api_client");
  EXPECT_EQ(seen()[0].message, "built 42");
  EXPECT_NE(seen()[0].file.find("log_test.cpp"), std::string::npos);
  EXPECT_EQ(seen()[0].line, line);
}

TEST_F(Log, OnlyTheThreadThatDivertsIsDiverted) {
  Keeper mine, theirs;
  // Stays active through the whole test, so a process-wide diversion would also catch the plain
  // thread's record.
  vlog::DivertScope diverted(mine);
  // Another thread, diverted or not, keeps its own road for its records.
  std::thread([] { vlog::info("t", "plain thread"); }).join();
  std::thread([&] {
    vlog::DivertScope elsewhere(theirs);
    vlog::info("t", "other diverted thread");
  }).join();
  vlog::info("t", "this thread");
  EXPECT_EQ(messages(seen()), (Texts{"plain thread"}));
  EXPECT_EQ(messages(theirs.kept), (Texts{"other diverted thread"}));
  EXPECT_EQ(messages(mine.kept), (Texts{"this thread"}));
}

TEST_F(Log, ADivertedThreadPassesOnlyWhatTheSinkWantsAndBuildsNoDisabledMessage) {
  Keeper keeper;
  int built = 0;
  auto message = [&] {
    ++built;
    return std::string("built");
  };
  {
    vlog::DivertScope diverted(keeper);
    vlog::trace("t", message);  // above the maximum level
    // Info passes the Debug maximum, so only the sink's filter can keep this record from the
    // keeper.
    vlog::info(kUnwanted, "dropped by the sink's filter");
    vlog::debug("t", message);
  }
  // Only the debug call built its text; trace was stopped by its level first.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(messages(keeper.kept), (Texts{"built"}));
  EXPECT_TRUE(seen().empty());
}

}  // namespace
