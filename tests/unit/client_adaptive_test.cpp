#include <gtest/gtest.h>

#include "client/adaptive.h"

namespace {

using namespace std::chrono_literals;

// Brings a controller to a known rate with one frame of a quarter second.
client::Adaptive withRate(double bytesPerSecond) {
  client::Adaptive a;
  a.Observe(static_cast<int64_t>(bytesPerSecond / 4), 250ms);  // neither slow nor fast
  return a;
}

TEST(Adaptive, WindowAndTimeoutFollowTheRate) {
  client::Adaptive unknown;
  EXPECT_EQ(unknown.Window(), 524288);
  EXPECT_EQ(unknown.Timeout(200000), 120s);

  auto mid = withRate(1048576);
  EXPECT_DOUBLE_EQ(mid.rate(), 1048576);
  EXPECT_EQ(mid.Window(), 262144);
  EXPECT_EQ(mid.Timeout(200000), 30s);  // 0.57 s, raised to the minimum
  EXPECT_NEAR(std::chrono::duration<double>(mid.Timeout(20000000)).count(), 3.0 * 20000000 / 1048576, 1e-6);

  EXPECT_EQ(withRate(20000000).Window(), 2097152);
  EXPECT_EQ(withRate(100000).Window(), 131072);
}

TEST(Adaptive, RateFallsAtOnceAndRisesSlowly) {
  auto a = withRate(1000000);
  a.Observe(100000, 200ms);  // 500,000 B/s: taken at once
  EXPECT_DOUBLE_EQ(a.rate(), 500000);
  a.Observe(100000, 50ms);  // 2,000,000 B/s: blended
  EXPECT_DOUBLE_EQ(a.rate(), 0.7 * 500000 + 0.3 * 2000000);
  a.Observe(16383, 1ms);  // small frames do not teach the rate
  EXPECT_DOUBLE_EQ(a.rate(), 0.7 * 500000 + 0.3 * 2000000);
}

TEST(Adaptive, LevelsMoveAfterRunsOfSlowOrFastFrames) {
  client::Adaptive a;
  a.Observe(1000, 350ms);
  a.Observe(1000, 350ms);
  EXPECT_EQ(a.level(), 0);
  a.Observe(1000, 350ms);
  EXPECT_EQ(a.level(), 1);
  EXPECT_EQ(a.Settings().interval, 50ms);
  for (int i = 0; i < 7; i++) a.Observe(1000, 174ms);
  EXPECT_EQ(a.level(), 1);
  a.Observe(1000, 174ms);
  EXPECT_EQ(a.level(), 0);

  // An in-between frame breaks a run.
  client::Adaptive b;
  b.Observe(1000, 400ms);
  b.Observe(1000, 400ms);
  b.Observe(1000, 200ms);
  b.Observe(1000, 400ms);
  EXPECT_EQ(b.level(), 0);

  // Level 6 stays on slow frames; level 0 stays on fast ones.
  client::Adaptive top;
  for (int i = 0; i < 60; i++) top.Observe(1000, 5s);
  EXPECT_EQ(top.level(), 6);
  EXPECT_EQ(top.Settings().qualityLimit, 65);
  EXPECT_EQ(top.Settings().interval, 1000ms);
  client::Adaptive bottom;
  for (int i = 0; i < 20; i++) bottom.Observe(1000, 1ms);
  EXPECT_EQ(bottom.level(), 0);
  // Zero or negative inputs teach nothing.
  bottom.Observe(0, 5s);
  bottom.Observe(1000, 0ms);
  EXPECT_EQ(bottom.rate(), 0);
}

TEST(Adaptive, VideoBitrate) {
  client::Adaptive a;
  EXPECT_EQ(a.VideoBitrate(1920, 1080, 90), 4147200);
  EXPECT_EQ(client::videoBaseBitrate(1366, 768), 2098176);
  EXPECT_EQ(client::videoBaseBitrate(320, 200), 800000);
  EXPECT_EQ(client::videoBaseBitrate(3840, 2160), 10000000);
  for (int i = 0; i < 12; i++) a.Observe(1000, 5s);  // level 4
  EXPECT_EQ(a.level(), 4);
  EXPECT_EQ(a.Settings().qualityLimit, 78);
  EXPECT_EQ(a.VideoBitrate(1920, 1080, 90), 1244160);
}

}  // namespace
