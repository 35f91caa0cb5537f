#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/input.h"

namespace {

TEST(Keys, NamesMapToScanCodes) {
  struct Case {
    const char* name;
    uint16_t code;
    bool ext;
  } cases[] = {
      {"Escape", 0x01, false},      {"Digit0", 0x0B, false},     {"KeyA", 0x1E, false},
      {"NumLock", 0x45, true},      {"Pause", 0x45, false},      {"NumpadEnter", 0x1C, true},
      {"Enter", 0x1C, false},       {"Home", 0x47, true},        {"Numpad7", 0x47, false},
      {"MetaRight", 0x5C, true},    {"IntlYen", 0x7D, false},    {"F12", 0x58, false},
      {"PrintScreen", 0x37, true},  {"NumpadMultiply", 0x37, false},
  };
  for (const auto& c : cases) {
    auto [scan, found] = input::Lookup(c.name);
    EXPECT_TRUE(found) << c.name;
    EXPECT_EQ(scan.Code, c.code) << c.name;
    EXPECT_EQ(scan.Extended, c.ext) << c.name;
  }
  for (auto unknown : {"", "keya", "Key A", "F13", "Fn"}) EXPECT_FALSE(input::Lookup(unknown).second) << unknown;
}

TEST(Pointer, FractionsBecomePixels) {
  struct Case {
    int64_t n;
    double f;
    int64_t want;
  } cases[] = {
      {1920, 0.0, 0},   {1920, 1.0, 1919}, {1920, 1.7, 1919}, {1920, -0.2, 0},
      {1920, 0.5, 960}, {1080, 0.5, 540},  {0, 0.5, 0},       {1, 1.0, 0},
      {1920, std::numeric_limits<double>::quiet_NaN(), 0},     {1920, std::numeric_limits<double>::infinity(), 1919},
  };
  for (const auto& c : cases) EXPECT_EQ(input::scale(c.n, c.f), c.want) << c.n << " " << c.f;
  EXPECT_EQ(input::Point(1920, 1080, 1.0, 0.0), (std::pair<int64_t, int64_t>(1919, 0)));
}

// Sizes beyond what a double holds exactly: the pixel stays inside the axis
// and exact, no overflow near 2^63.
TEST(Pointer, HugeAxesStayExactAndInRange) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t p53 = int64_t{1} << 53;
  struct Case {
    int64_t n;
    double f;
    int64_t want;
  } cases[] = {
      {max, 1.0, max - 1},
      {max, 2.0, max - 1},
      {max, std::numeric_limits<double>::infinity(), max - 1},
      {max, 0.5, (int64_t{1} << 62) - 1},  // (2^63 - 2) / 2, exact
      {max, 0.0, 0},
      {p53 + 2, 1.0, p53 + 1},
      {(int64_t{1} << 54) + 3, 0.5, p53 + 1},
      {(int64_t{1} << 62) + 1, 0.25, int64_t{1} << 60},
  };
  for (const auto& c : cases) EXPECT_EQ(input::scale(c.n, c.f), c.want) << c.n << " " << c.f;
  double below1 = std::nextafter(1.0, 0.0);
  int64_t got = input::scale(max, below1);
  EXPECT_GE(got, 0);
  EXPECT_LE(got, max - 1);
}

TEST(Pointer, ButtonsAndWheels) {
  EXPECT_TRUE(input::Button(0));
  EXPECT_TRUE(input::Button(2));
  EXPECT_FALSE(input::Button(3));
  EXPECT_FALSE(input::Button(-1));
  EXPECT_EQ(input::Wheel(0, -5000), (std::pair<int64_t, int64_t>(0, -1200)));
  EXPECT_EQ(input::Wheel(1300, 120), (std::pair<int64_t, int64_t>(1200, 120)));
}

}  // namespace
