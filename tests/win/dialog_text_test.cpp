// The host password dialog as the set-host-password command fills it: every
// static text is shown whole in its control with the embedded typeface, none
// cut at the bottom or the right edge.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "cmd/hostsettings.h"
#include "platform/hostsettings.h"
#include "platform/desktop.h"
#include "window_text.h"

namespace {

using namespace std::chrono_literals;

std::vector<HWND> staticTexts(HWND dialog) {
  std::vector<HWND> out;
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM lp) -> BOOL {
        if (className(w) == L"Static" || className(w) == L"STATIC")
          if (GetWindowTextLengthW(w) > 0) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND waitForDialog() {
  for (int i = 0; i < 500; i++) {
    if (HWND w = FindWindowW(L"AmbervoltaHostPassword", nullptr); w && IsWindowVisible(w)) return w;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

TEST(HostPasswordDialog, EveryTextFitsItsControl) {
  platform::Init();
  // The heading for a first password and for a change.
  for (const char* heading : {"Host-Kennwort festlegen", "Host-Kennwort ändern"}) {
    SCOPED_TRACE(heading);
    platform::HostPasswordDialog d;
    d.Title = cmd::kHostPasswordTitle;
    d.Heading = heading;
    d.Text = cmd::kHostPasswordText;
    d.Success = "gespeichert";
    d.Submit = [](const std::string&, const std::string&) { return base::Status{}; };
    std::jthread shown([&] { (void)d.Show(); });
    HWND w = waitForDialog();
    ASSERT_NE(w, nullptr) << "no password dialog";
    auto texts = staticTexts(w);
    EXPECT_EQ(texts.size(), 4u) << "heading, explanation and two labels";
    for (HWND t : texts) {
      RECT c;
      GetClientRect(t, &c);
      SIZE need = textExtent(t);
      std::string text = base::Narrow(windowText(t));
      EXPECT_LE(need.cy, c.bottom) << "cut at the bottom: " << text;
      EXPECT_LE(need.cx, c.right) << "cut at the right: " << text;
    }
    PostMessageW(w, WM_CLOSE, 0, 0);
  }
}

}  // namespace
