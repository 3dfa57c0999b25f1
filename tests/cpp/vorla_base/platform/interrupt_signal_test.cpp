// The note of interrupt signals: taken before the handler in place, which
// still runs; put back before the interpreter's handler when that replaced
// it, never before another's; never in place of an ignored or default
// signal; never kept from the interpreter's handler by another thread's
// signal or a fork.
#include "vorla_base/platform/interrupt_signal.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace vorla_base::platform {
namespace {

#if !defined(_WIN32)  // Windows: console events, which a test cannot send itself

// `first` stands for the interpreter's handler throughout: the one found
// where ours first goes in. The first thread to take a signal while
// `hold_once` is set stays inside it until `hold` is cleared.
std::atomic<int> first_ran{0};
std::atomic<int> second_ran{0};
std::atomic<bool> hold_once{false};
std::atomic<bool> hold{false};
std::atomic<bool> held{false};
void first(int) {
  ++first_ran;
  if (hold_once.exchange(false)) {
    held = true;
    while (hold) {
    }
  }
}
void second(int) { ++second_ran; }

// A native library's handler that chains to the one it replaced.
struct sigaction library_next {};
std::atomic<int> library_ran{0};
void library(int signum, siginfo_t* info, void* context) {
  ++library_ran;
  if ((library_next.sa_flags & SA_SIGINFO) != 0) {
    library_next.sa_sigaction(signum, info, context);
  } else if (library_next.sa_handler != SIG_IGN && library_next.sa_handler != SIG_DFL) {
    library_next.sa_handler(signum);
  }
}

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

  // The program sets its handler again (signal.signal: the interpreter's
  // one function): ours goes before it when asked again.
  set_sigint(&first);
  std::raise(SIGINT);
  EXPECT_FALSE(take_interrupt_signal());
  watch_interrupt_signal();
  std::raise(SIGINT);
  EXPECT_TRUE(take_interrupt_signal());
  EXPECT_EQ(first_ran, 3);
}

TEST(InterruptSignal, AnotherHandlerPutInFrontStaysThere) {
  const SigintKept kept;
  set_sigint(&first);
  watch_interrupt_signal();
  (void)take_interrupt_signal();
  first_ran = 0;
  library_ran = 0;

  // A library's handler that chains to ours: the chain runs once through
  // ours to the interpreter's.
  struct sigaction action {};
  action.sa_sigaction = &library;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &library_next);
  watch_interrupt_signal();
  std::raise(SIGINT);
  EXPECT_EQ(library_ran, 1);
  EXPECT_EQ(first_ran, 1);
  EXPECT_TRUE(take_interrupt_signal());

  // One that takes the signal over: ours is no longer in the chain.
  set_sigint(&second);
  watch_interrupt_signal();
  second_ran = 0;
  std::raise(SIGINT);
  EXPECT_EQ(sigint_handler(), &second);
  EXPECT_EQ(second_ran, 1);
  EXPECT_EQ(first_ran, 1);
  EXPECT_FALSE(take_interrupt_signal());
}

TEST(InterruptSignal, AHandlerRunningOnAnotherThreadKeepsNoSignalFromTheInterpreter) {
  const SigintKept kept;
  set_sigint(&first);
  watch_interrupt_signal();
  first_ran = 0;
  hold = true;
  hold_once = true;
  std::thread holder([] { std::raise(SIGINT); });
  while (!held) std::this_thread::yield();

  std::raise(SIGINT);  // this thread's signal, while the other's is handled
  EXPECT_EQ(first_ran, 2);

  // A child forked meanwhile still hands its signals on.
  const pid_t child = ::fork();
  if (child == 0) {
    first_ran = 0;
    std::raise(SIGINT);
    ::_exit(first_ran == 1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  hold = false;
  holder.join();
  EXPECT_EQ(first_ran, 2);
  EXPECT_TRUE(take_interrupt_signal());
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

// A library's chaining handler, in place before ours ever was (so recorded
// as the one ours runs after), puts itself in front again and keeps ours as
// the handler it calls: the chain leads back to ours, which ends it there
// instead of looping until the stack is gone. Run in a process of its own,
// since the first handler found is recorded once per process.
TEST(InterruptSignal, AChainThatLeadsBackToOursEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_sigint(&first);
        ::sigaction(SIGINT, nullptr, &library_next);
        struct sigaction ours_first {};
        ours_first.sa_flags = SA_SIGINFO;
        ours_first.sa_sigaction = &library;
        ::sigaction(SIGINT, &ours_first, nullptr);
        watch_interrupt_signal();  // records the library's
        ::sigaction(SIGINT, &ours_first, &library_next);  // which now calls ours
        watch_interrupt_signal();
        std::raise(SIGINT);
        std::_Exit(library_ran == 1 && take_interrupt_signal() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
}  // namespace vorla_base::platform
