#include "engine_client/auth/context_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace engine_client {
namespace {

using auth::ContextRefresh;
using dudezero_config::Credentials;
using vorla_base::WaitClock;
using vorla_base::WaitEnd;

const std::filesystem::path kStore = "/store/.dudezero";
constexpr auto kNoEnd = WaitClock::time_point::max();

// The flights are the process's: each test gets contexts of its own, also
// when tests are repeated.
std::string fresh_context(const std::string& name) {
  static std::atomic<int> made{0};
  return name + "-" + std::to_string(++made);
}

Credentials renewed(std::string access, std::string refresh, bool usable = true) {
  return {std::move(access), std::move(refresh),
          usable ? "2999-01-01T00:00:00Z" : "2000-01-01T00:00:00Z"};
}

// What a turn gives, as text: "lead R", "joined A" or "joined failed",
// "sent by parent R", "interrupted", "timed out".
std::string shown(const ContextRefresh::Turn& turn) {
  if (auto* lead = std::get_if<ContextRefresh::Lead>(&turn)) return "lead " + lead->refresh_token;
  if (auto* parents = std::get_if<ContextRefresh::SentByParent>(&turn)) {
    return "sent by parent " + parents->refresh_token;
  }
  if (auto* joined = std::get_if<ContextRefresh::Joined>(&turn)) {
    return joined->renewed ? "joined " + joined->renewed->access_token : "joined failed";
  }
  return std::get<WaitEnd>(turn) == WaitEnd::Interrupted ? "interrupted" : "timed out";
}

// Another request's whole refresh with `token`.
void refresh_elsewhere(const std::string& context, const std::string& token,
                       std::optional<Credentials> outcome) {
  ContextRefresh other(kStore, context);
  ASSERT_EQ(shown(other.take(token, kNoEnd)), "lead " + token);
  other.finish(std::move(outcome));
}

// Which token a request sends, given the refreshes of its context that
// ended before it read the credentials and those that ended after.
TEST(ContextRefresh, ARefreshTokenIsSentOncePerRead) {
  struct Earlier {
    std::string sent;
    std::optional<Credentials> outcome;
    bool before_the_read;
  };
  struct Case {
    const char* name;
    std::vector<Earlier> earlier;
    std::string turn;  // for a read of "r1"
  };
  const Case cases[] = {
      {"nothing sent yet", {}, "lead r1"},
      {"sent after the read, renewed", {{"r1", renewed("a2", "r2"), false}}, "joined a2"},
      {"sent after the read, renewed but short-lived",
       {{"r1", renewed("a2", "r2", false), false}},
       "joined a2"},
      {"sent after the read, failed", {{"r1", std::nullopt, false}}, "joined failed"},
      // a later request tries again, as it did before
      {"sent before the read, failed", {{"r1", std::nullopt, true}}, "lead r1"},
      // the save failed: the file still holds r1, memory the token it gave
      {"sent before the read, renewed", {{"r1", renewed("a2", "r2"), true}}, "joined a2"},
      {"sent before the read, its token expired since",
       {{"r1", renewed("a2", "r2", false), true}},
       "lead r2"},
      {"rotated twice, each save failed",
       {{"r1", renewed("a2", "r2", false), true}, {"r2", renewed("a3", "r3"), true}},
       "joined a3"},
      // a provider that keeps refresh tokens expects the same one again
      {"sent before the read, not rotated", {{"r1", renewed("a2", "r1", false), true}}, "lead r1"},
      {"another token sent after the read", {{"r0", renewed("a1", "r1"), false}}, "lead r1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string context = fresh_context("sent-once");
    for (const Earlier& e : c.earlier) {
      if (e.before_the_read) refresh_elsewhere(context, e.sent, e.outcome);
    }
    ContextRefresh mine(kStore, context);
    for (const Earlier& e : c.earlier) {
      if (!e.before_the_read) refresh_elsewhere(context, e.sent, e.outcome);
    }
    EXPECT_EQ(shown(mine.take("r1", kNoEnd)), c.turn);
  }
}

TEST(ContextRefresh, ALeadNeverFinishedCountsAsFailed) {
  const std::string context = fresh_context("never-finished");
  ContextRefresh mine(kStore, context);
  {
    ContextRefresh other(kStore, context);
    ASSERT_EQ(shown(other.take("r1", kNoEnd)), "lead r1");
  }
  EXPECT_EQ(shown(mine.take("r1", kNoEnd)), "joined failed");
}

// Requests that read the same token while it is being refreshed wait for
// that refresh and use its outcome; one of another context, or of another
// store, does not wait.
TEST(ContextRefresh, ConcurrentReadersWaitForTheOneRefresh) {
  const std::string context = fresh_context("concurrent");
  ContextRefresh leader(kStore, context);
  ASSERT_EQ(shown(leader.take("r1", kNoEnd)), "lead r1");
  std::vector<std::future<std::string>> waiters;
  for (int i = 0; i < 7; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      ContextRefresh mine(kStore, context);
      return shown(mine.take("r1", kNoEnd));
    }));
  }
  {
    ContextRefresh elsewhere(kStore, fresh_context("another"));
    EXPECT_EQ(shown(elsewhere.take("r1", kNoEnd)), "lead r1");
    ContextRefresh other_store(kStore / "other", context);
    EXPECT_EQ(shown(other_store.take("r1", kNoEnd)), "lead r1");
  }
  leader.finish(renewed("a2", "r2"));
  for (auto& w : waiters) EXPECT_EQ(w.get(), "joined a2");
}

TEST(ContextRefresh, AWaitEndsAtTheDeadlineOrAtAnInterrupt) {
  const std::string context = fresh_context("wait-ends");
  ContextRefresh leader(kStore, context);
  ASSERT_EQ(shown(leader.take("r1", kNoEnd)), "lead r1");
  auto wait = [&](bool interrupt, WaitClock::time_point deadline) {
    return std::async(std::launch::async, [=] {
      std::optional<vorla_base::InterruptCheck> check;
      if (interrupt) check.emplace([] { return true; });
      ContextRefresh mine(kStore, context);
      return shown(mine.take("r1", deadline));
    });
  };
  auto timed = wait(false, WaitClock::now() + std::chrono::milliseconds(200));
  auto interrupted = wait(true, kNoEnd);
  // Far above what either needs; only a wait that never ends reaches it.
  ASSERT_EQ(timed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(interrupted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(timed.get(), "timed out");
  EXPECT_EQ(interrupted.get(), "interrupted");
  leader.finish(renewed("a2", "r2"));
}

#if !defined(_WIN32)
// A child forked while another thread refreshes has no such thread: it does
// not wait for that refresh, and never sends its token, whether read before
// the fork or after it, directly or through an earlier rotation; other
// tokens it refreshes itself, and so does a child of the child. After a
// wait for the parent's save that saw none, the token counts as failed.
TEST(ContextRefresh, AForkedChildNeverSendsTheTokenTheParentHadInFlight) {
  const std::string context = fresh_context("forked");
  refresh_elsewhere(context, "r0", renewed("a1", "r1", false));
  std::promise<void> leading, let_go;
  std::thread leader([&] {
    ContextRefresh mine(kStore, context);
    EXPECT_EQ(shown(mine.take("r1", kNoEnd)), "lead r1");
    leading.set_value();
    let_go.get_future().wait();
    mine.finish(renewed("a2", "r2"));
  });
  leading.get_future().wait();
  ContextRefresh read_before(kStore, context);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A bounded wait, so that a child that would wait for ever says so.
    const auto soon = WaitClock::now() + std::chrono::seconds(5);
    const auto turn_of = [&](const std::string& token) {
      ContextRefresh later(kStore, context);
      return shown(later.take(token, soon));
    };
    bool right = shown(read_before.take("r1", soon)) == "sent by parent r1";
    right = right && turn_of("r1") == "sent by parent r1";
    right = right && turn_of("r0") == "sent by parent r1";
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(turn_of("r1") == "sent by parent r1" ? 0 : 1);
    int grandchild_status = 0;
    right = right && grandchild > 0 && waitpid(grandchild, &grandchild_status, 0) == grandchild &&
            WIFEXITED(grandchild_status) && WEXITSTATUS(grandchild_status) == 0;
    // Once a wait for the parent's save ended without one, the token is
    // met as a refresh that failed: still never sent, no longer waited for.
    ContextRefresh(kStore, context).parents_save_missed("r1");
    right = right && turn_of("r1") == "joined failed";
    right = right && turn_of("r0") == "joined failed";
    right = right && turn_of("r9") == "lead r9";
    _exit(right ? 0 : 1);
  }
  int status = 0;
  const pid_t waited = waitpid(pid, &status, 0);
  let_go.set_value();
  leader.join();
  ASSERT_EQ(waited, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's refresh went on.
  EXPECT_EQ(shown(read_before.take("r1", kNoEnd)), "joined a2");
}
#endif

}  // namespace
}  // namespace engine_client
