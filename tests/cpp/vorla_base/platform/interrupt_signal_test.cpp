// The note of interrupt signals: taken before the handler in place, which
// still runs; put back before a handler that replaced it; never in place of
// an ignored or default signal.
#include "vorla_base/platform/interrupt_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace vorla_base::platform {
namespace {

#if !defined(_WIN32)  // Windows: console events, which a test cannot send itself

std::atomic<int> first_ran{0};
std::atomic<int> second_ran{0};
void first(int) { ++first_ran; }
void second(int) { ++second_ran; }

// The process's SIGINT handling, put back when the test ends.
class SigintKept {
 public:
  SigintKept() { ::sigaction(SIGINT, nullptr, &kept_); }
  ~SigintKept() { ::sigaction(SIGINT, &kept_, nullptr); }
  SigintKept(const SigintKept&) = delete;
  SigintKept& operator=(const SigintKept&) = delete;

 private:
  struct sigaction kept_ {};
};

void set_sigint(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void (*sigint_handler())(int) {
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 ? nullptr : current.sa_handler;
}

TEST(InterruptSignal, NotedBeforeTheHandlerInPlaceWhichStillRuns) {
  const SigintKept kept;
  set_sigint(&first);
  watch_interrupt_signal();
  watch_interrupt_signal();  // once in the chain, however often asked
  (void)take_interrupt_signal();
  first_ran = 0;
  EXPECT_FALSE(interrupt_signal_arrived());
  std::raise(SIGINT);
  EXPECT_EQ(first_ran, 1);
  EXPECT_TRUE(interrupt_signal_arrived());
  EXPECT_TRUE(take_interrupt_signal());
  EXPECT_FALSE(take_interrupt_signal());

  // A program puts its own handler in place of ours: ours goes before it
  // when asked again, and the replaced one no longer runs.
  set_sigint(&second);
  std::raise(SIGINT);
  EXPECT_FALSE(take_interrupt_signal());
  watch_interrupt_signal();
  std::raise(SIGINT);
  EXPECT_TRUE(take_interrupt_signal());
  EXPECT_EQ(second_ran, 2);
  EXPECT_EQ(first_ran, 1);
}

TEST(InterruptSignal, IgnoredOrDefaultSignalIsLeftAlone) {
  const SigintKept kept;
  for (void (*disposition)(int) : {SIG_IGN, SIG_DFL}) {
    set_sigint(disposition);
    watch_interrupt_signal();
    EXPECT_EQ(sigint_handler(), disposition);
  }
  set_sigint(SIG_IGN);
  std::raise(SIGINT);
  EXPECT_FALSE(take_interrupt_signal());
}

#endif

}  // namespace
}  // namespace vorla_base::platform
