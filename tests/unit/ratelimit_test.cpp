// The failure-rate limiter on a clock that the test moves.
#include <gtest/gtest.h>

#include "ratelimit/ratelimit.h"

namespace {

using namespace std::chrono_literals;

struct FakeClock {
  ratelimit::Time t{std::chrono::hours(24 * 365 * 50)};
  ratelimit::Clock fn() {
    return [this] { return t; };
  }
};

TEST(Limiter, FifthFailureLocksUntilTheOldestLeavesTheWindow) {
  FakeClock clock;
  auto l = ratelimit::Limiter::New(5, 60s);
  l.SetClock(clock.fn());
  auto start = clock.t;
  for (int i = 0; i < 5; i++) {
    EXPECT_FALSE(l.Locked("host")) << i;
    l.Fail("host");
    clock.t += 10s;  // failures at 0, 10, 20, 30, 40 s
  }
  struct Case {
    std::chrono::nanoseconds at;
    bool locked;
  } cases[] = {
      {50s, true},
      {60s - 1ns, true},  // the oldest is still younger than the window
      {60s, false},       // exactly 60 s old: forgotten
  };
  for (const auto& c : cases) {
    clock.t = start + c.at;
    EXPECT_EQ(l.Locked("host"), c.locked) << c.at.count();
  }
  // Four failures are left; one more locks again until the second oldest is 60 s old.
  l.Fail("host");
  EXPECT_TRUE(l.Locked("host"));
  clock.t = start + 70s - 1ns;
  EXPECT_TRUE(l.Locked("host"));
  clock.t = start + 70s;
  EXPECT_FALSE(l.Locked("host"));
}

TEST(Limiter, ResetAndKeys) {
  FakeClock clock;
  auto l = ratelimit::Limiter::New(2, 60s);
  l.SetClock(clock.fn());
  l.Fail("a");
  l.Fail("a");
  l.Fail("b");
  EXPECT_TRUE(l.Locked("a"));
  EXPECT_FALSE(l.Locked("b")) << "keys count apart";
  l.Reset("a");
  EXPECT_FALSE(l.Locked("a"));
  l.Fail("a");
  EXPECT_FALSE(l.Locked("a")) << "a reset forgets the earlier failures";
  l.Reset("unknown");  // nothing to forget
  EXPECT_FALSE(l.Locked("unknown"));
}

TEST(Limiter, FailuresBeyondTheLimitKeepTheLockNoLonger) {
  // A thousand failures at one instant lock exactly as long as five: only
  // the newest five are kept, and they leave the window together.
  FakeClock clock;
  auto l = ratelimit::Limiter::New(5, 60s);
  l.SetClock(clock.fn());
  for (int i = 0; i < 1000; i++) l.Fail("host");
  clock.t += 59s;
  EXPECT_TRUE(l.Locked("host"));
  clock.t += 1s;
  EXPECT_FALSE(l.Locked("host"));
}

TEST(Limiter, SystemClockByDefault) {
  auto l = ratelimit::Limiter::New(1, 1h);
  EXPECT_FALSE(l.Locked("host"));
  l.Fail("host");
  EXPECT_TRUE(l.Locked("host"));
}

}  // namespace
