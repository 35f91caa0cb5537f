// The wallpaper bookkeeping with a recorded stand-in for the system setting.
#include <gtest/gtest.h>

#include "platform/wallpaper.h"

namespace {

struct FakeWallpaper {
  std::string now = "C:\\Windows\\Web\\img0.jpg";
  std::vector<std::string> sets;
  bool failSets = false;
  int asUser = 0;
  platform::wallpaperState state{{[this](std::function<base::Status()> fn) {
                                    asUser++;
                                    return fn();
                                  },
                                  [this] { return now; },
                                  [this](const std::string& p) {
                                    if (failSets) return false;
                                    sets.push_back(p);
                                    now = p;
                                    return true;
                                  }}};
};

TEST(Wallpaper, HiddenWhileNoSessionAsksForIt) {
  FakeWallpaper w;
  w.state.setSession("a", {false, false});
  EXPECT_EQ(w.sets, (std::vector<std::string>{""}));
  w.state.setSession("b", {false, true});  // b wants it: shown again
  EXPECT_EQ(w.sets, (std::vector<std::string>{"", "C:\\Windows\\Web\\img0.jpg"}));
  w.state.setSession("a", {true, false});  // only the cursor changes: nothing
  EXPECT_EQ(w.sets.size(), 2u);
  w.state.endSession("b");  // the one who wanted it leaves
  EXPECT_EQ(w.sets.back(), "");
  w.state.endSession("a");  // the last one leaves: restored
  EXPECT_EQ(w.sets.back(), "C:\\Windows\\Web\\img0.jpg");
  EXPECT_FALSE(w.state.hidden());
  EXPECT_EQ(w.asUser, 4);  // every change as the user
}

TEST(Wallpaper, CloseRestores) {
  FakeWallpaper w;
  w.state.setSession("a", {});
  w.state.setSession("b", {});
  EXPECT_TRUE(w.state.hidden());
  w.state.closeAll();
  EXPECT_EQ(w.sets, (std::vector<std::string>{"", "C:\\Windows\\Web\\img0.jpg"}));
}

TEST(Wallpaper, PlainColourIsLeftAlone) {
  FakeWallpaper w;
  w.now = "";
  w.state.setSession("a", {});
  w.state.endSession("a");
  EXPECT_TRUE(w.sets.empty());
  EXPECT_FALSE(w.state.hidden());
}

TEST(Wallpaper, FailedChangeIsTriedAgain) {
  FakeWallpaper w;
  w.failSets = true;
  w.state.setSession("a", {});
  EXPECT_FALSE(w.state.hidden());
  w.failSets = false;
  w.state.setSession("b", {});  // the next apply tries again
  EXPECT_TRUE(w.state.hidden());
  w.failSets = true;
  w.state.closeAll();
  EXPECT_TRUE(w.state.hidden());  // still hidden: restoring failed
  w.failSets = false;
  w.state.closeAll();
  EXPECT_FALSE(w.state.hidden());
  EXPECT_EQ(w.now, "C:\\Windows\\Web\\img0.jpg");
}

}  // namespace
