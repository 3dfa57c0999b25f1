/*
 * Checks nested call deadlines, the saturating sum of an instant and seconds, and a wait loop cut
 * into slices. The deadline in force is read through static calls, so the scoped objects act by
 * merely existing until their brace closes. The sliced waits run on the real clock with callbacks
 * that do not sleep.
 */
#include "vorla_base/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vb = vorla_base;
using namespace std::chrono_literals;

TEST(CallDeadline, InnerScopesNeverExtendTheOuterOne) {
  const auto now = vb::WaitClock::now();
  EXPECT_FALSE(vb::CallDeadline::current());
  EXPECT_EQ(vb::CallDeadline::current_or(now + 1h), now + 1h);
  {
    vb::CallDeadline outer(now + 10s);
    {
      // Asking for 20 s inside 10 s leaves 10 s in force, while 5 s does shorten it. Both end at
      // the inner brace, which brings 10 s back.
      vb::CallDeadline later(now + 20s);
      EXPECT_EQ(vb::CallDeadline::current(), now + 10s);
      vb::CallDeadline sooner(now + 5s);
      EXPECT_EQ(vb::CallDeadline::current(), now + 5s);
    }
    EXPECT_EQ(vb::CallDeadline::current_or(now + 1h), now + 10s);
  }
  EXPECT_FALSE(vb::CallDeadline::current());
}

TEST(InstantAfter, SaturatesInsteadOfOverflowing) {
  const auto now = vb::WaitClock::now();
  EXPECT_EQ(vb::instant_after(now, 3), now + 3s);
  EXPECT_EQ(vb::instant_after(now, UINT64_MAX), vb::WaitClock::time_point::max());
  EXPECT_EQ(vb::instant_after(vb::WaitClock::time_point::max(), 1), vb::WaitClock::time_point::max());
}

TEST(WaitInSlices, EndsDoneInterruptedOrTimedOut) {
  int tries = 0;
  EXPECT_EQ(vb::wait_in_slices([&](auto) { return ++tries == 3; }, vb::WaitClock::time_point::max()),
            vb::WaitEnd::Done);
  EXPECT_EQ(tries, 3);

  // Slices never run past the deadline, and the last one is cut short.
  const auto deadline = vb::WaitClock::now() + 120ms;
  vb::WaitClock::duration longest{};
  EXPECT_EQ(vb::wait_in_slices(
                [&](vb::WaitClock::duration slice) {
                  longest = std::max(longest, slice);
                  return false;
                },
                deadline),
            vb::WaitEnd::TimedOut);
  EXPECT_LE(longest, std::chrono::milliseconds(vb::kInterruptTestMs));
  EXPECT_GE(vb::WaitClock::now(), deadline);

  // The check answers yes when asked the second time, so a single try fits before the wait ends,
  // far short of the 101 that the callback would need.
  int asked = 0;
  vb::InterruptCheck check([&] { return ++asked == 2; });
  tries = 0;
  EXPECT_EQ(vb::wait_in_slices([&](auto) { return ++tries > 100; }, vb::WaitClock::time_point::max()),
            vb::WaitEnd::Interrupted);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(vb::InterruptCheck::tripped());
}
