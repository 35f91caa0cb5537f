// The session banner's geometry at the DPIs Windows offers.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/banner_layout.h"

namespace {

using platform::BannerShape;
using platform::Point;
using platform::Rect;
using platform::Size;

TEST(BannerLayout, SizesAtEveryDpi) {
  struct Case {
    int dpi;
    BannerShape expanded, collapsed;
  } cases[] = {
      {96, {{372, 34}, 10, 14}, {{68, 22}, 12, 10}},
      {120, {{465, 42}, 12, 17}, {{85, 27}, 15, 12}},
      {144, {{558, 51}, 15, 21}, {{102, 33}, 18, 15}},
      {192, {{744, 68}, 20, 28}, {{136, 44}, 24, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(platform::bannerSize(c.dpi, false), c.expanded);
    EXPECT_EQ(platform::bannerSize(c.dpi, true), c.collapsed);
  }
}

TEST(BannerLayout, ButtonsRightOfTheTextAndCentred) {
  struct Case {
    int dpi;
    Rect disconnect, collapse;
  } cases[] = {
      {96, {274, 6, 352, 28}, {242, 6, 268, 28}},
      {120, {344, 7, 441, 34}, {305, 7, 337, 34}},
      {144, {411, 9, 528, 42}, {363, 9, 402, 42}},
      {192, {548, 12, 704, 56}, {484, 12, 536, 56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    BannerShape s = platform::bannerSize(c.dpi, false);
    auto b = platform::layoutBannerButtons(c.dpi, s.size.width, s.size.height, s.flare);
    EXPECT_EQ(b.disconnect, c.disconnect);
    EXPECT_EQ(b.collapse, c.collapse);
    // The texts end where the buttons begin, one dot's width before them.
    auto p = platform::bannerPaint(c.dpi, s.size.width, false, s.flare);
    EXPECT_EQ(p.textLimit, b.collapse.left - p.dot);
  }
}

TEST(BannerLayout, PlacementClampsIntoTheVirtualScreen) {
  const Rect one{0, 0, 1280, 800};
  const Rect leftOfPrimary{-1920, 0, 1280, 1080};  // a second monitor left of the primary one
  const Size size{372, 34};
  struct Case {
    const char* name;
    Point at;
    Rect screen;
    Point want;
  } cases[] = {
      {"inside", {100, 200}, one, {100, 200}},
      {"off the right", {1100, 10}, one, {908, 10}},
      {"off the bottom", {10, 790}, one, {10, 766}},
      {"above and left", {-50, -20}, one, {0, 0}},
      {"on the left monitor", {-1800, 30}, leftOfPrimary, {-1800, 30}},
      {"past the left monitor", {-2500, 30}, leftOfPrimary, {-1920, 30}},
      {"screen narrower than the banner", {50, 0}, {0, 0, 300, 800}, {0, 0}},
      {"no virtual screen", {5000, 5000}, {0, 0, 0, 0}, {5000, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::clampBanner(c.at, size, c.screen), c.want);
  }
  // New banners: centred at the top unless the user placed one before.
  EXPECT_EQ(platform::bannerRect(96, false, false, {}, {1280, 800}, one), (Rect{454, 0, 826, 34}));
  EXPECT_EQ(platform::bannerRect(96, true, false, {}, {1280, 800}, one), (Rect{606, 0, 674, 22}));
  EXPECT_EQ(platform::bannerRect(96, false, true, {1200, 300}, {1280, 800}, one), (Rect{908, 300, 1280, 334}));
}

TEST(BannerLayout, DroppingSnapsToTheTopEdge) {
  const Rect screen{0, 0, 1280, 800};
  const Size size{372, 34};
  struct Case {
    int dpi;
    Point at, want;
  } cases[] = {
      {96, {300, 10}, {300, 0}},
      {96, {300, 23}, {300, 0}},
      {96, {300, 24}, {300, 24}},
      {96, {300, 200}, {300, 200}},
      {192, {300, 47}, {300, 0}},
      {192, {300, 48}, {300, 48}},
      {96, {1200, -30}, {908, 0}},  // partly off the screen: pulled back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi at " << c.at.x << "," << c.at.y);
    EXPECT_EQ(platform::bannerDropped(c.at, size, screen, c.dpi), c.want);
  }
}

TEST(BannerLayout, CollapsingKeepsTheCentre) {
  Rect expanded{454, 0, 826, 34};
  Point collapsed = platform::toggledBanner(expanded, {68, 22});
  EXPECT_EQ(collapsed, (Point{606, 0}));
  EXPECT_EQ(platform::toggledBanner({606, 0, 674, 22}, {372, 34}), (Point{454, 0}));
  // The pill's dot and chevron sit in its middle.
  auto p = platform::bannerPaint(96, 68, true, 12);
  EXPECT_EQ(p.anchor, (68 - 16 - 10) / 2);
}

TEST(BannerLayout, TabOutline) {
  for (int dpi : {96, 120, 144, 192}) {
    SCOPED_TRACE(dpi);
    BannerShape s = platform::bannerSize(dpi, false);
    const int w = s.size.width, h = s.size.height, f = s.flare, r = s.corner;
    auto pts = platform::tabRegion(w, h, f, r);
    ASSERT_EQ(pts.size(), 45u);
    EXPECT_EQ(pts[0], (Point{0, 0}));
    EXPECT_EQ(pts[1], (Point{w, 0}));
    EXPECT_EQ(pts[11], (Point{w - f, f}));          // the right flare ends inside
    EXPECT_EQ(pts[12], (Point{w - f, h - r}));      // the bottom-right corner begins
    EXPECT_EQ(pts[22], (Point{w - f - r, h}));
    EXPECT_EQ(pts[23], (Point{f + r, h}));
    EXPECT_EQ(pts[33], (Point{f, h - r}));
    EXPECT_EQ(pts[34], (Point{f, f}));
    EXPECT_EQ(pts[44], (Point{0, 0}));
    for (size_t i = 0; i < pts.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_GE(pts[i].x, 0);
      EXPECT_LE(pts[i].x, w);
      EXPECT_GE(pts[i].y, 0);
      EXPECT_LE(pts[i].y, h);
      // Mirror-symmetric about the middle.
      Point mirror{w - pts[i].x, pts[i].y};
      EXPECT_NE(std::find(pts.begin(), pts.end(), mirror), pts.end());
    }
  }
}

TEST(BannerLayout, Labels) {
  EXPECT_EQ(platform::disconnectLabel(1), "Trennen");
  EXPECT_EQ(platform::disconnectLabel(2), "Alle trennen");
  EXPECT_EQ(platform::sessionLabel(1, "Erika Muster"), "Erika Muster");
  EXPECT_EQ(platform::sessionLabel(2, "Erika Muster"), "2 Verbindungen");
}

}  // namespace
