// The host password dialog as the set-host-password command fills it, and the
// host settings window with a long device id: every text is shown whole in
// its control with the embedded typeface, none cut at the bottom or the right
// edge.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "cmd/hostsettings.h"
#include "platform/hostsettings.h"
#include "platform/desktop.h"
#include "platform/ui.h"
#include "platform/win/desktop_dpi.h"
#include "platform/win/ui_window.h"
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

// Every control of the settings window with the longest texts it shows: a
// device id of 36 characters (the form of a UUID), the portal's host name on
// its button, the maker's notice.
TEST(HostSettingsWindow, EveryTextFitsItsControl) {
  platform::Init();
  platform::HostActions actions;
  actions.DeviceID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  actions.OpenWebsite = [] { return base::Status{}; };
  auto made = platform::NewUI("host", base::Logger::Discard(), actions);
  ASSERT_TRUE(made) << made.error().message();
  auto ui = std::dynamic_pointer_cast<platform::WinUI>(*made);
  ASSERT_NE(ui, nullptr);
  ui->ShowStatus("Mit dem Server verbunden.");
  auto done = std::async(std::launch::async, [ui] { return ui->Run(); });
  auto v = ui->view(10s);
  ASSERT_TRUE(v && v->hidden);
  // A click on the tray icon opens the window.
  SendMessageW(v->hidden, platform::kMsgTray, 1, WM_LBUTTONUP);
  v = ui->view(10s);
  ASSERT_TRUE(v && v->settings) << "no settings window";
  bool sawDeviceID = false, sawPortal = false;
  for (HWND t : v->settingsControls) {
    std::string text = base::Narrow(windowText(t));
    if (text.empty() || !IsWindowVisible(t)) continue;
    sawDeviceID |= text == "Geräte-ID: " + actions.DeviceID;
    sawPortal |= text == "portal.ambervolta.example";
    RECT c;
    GetClientRect(t, &c);
    SIZE need = textExtent(t);
    if (className(t) == L"Button") {
      // A push button draws its text on one line, inside its frame.
      const int frame = platform::scaleDpi(8, static_cast<int>(platform::dpiFor(t)));
      EXPECT_EQ(need.cy <= c.bottom && need.cx + frame <= c.right, true)
          << "button text cut: " << text << " needs " << need.cx << "+" << frame << " of " << c.right;
    } else {
      EXPECT_LE(need.cy, c.bottom) << "cut at the bottom: " << text;
      EXPECT_LE(need.cx, c.right) << "cut at the right: " << text;
    }
  }
  EXPECT_TRUE(sawDeviceID) << "the device id is not shown";
  EXPECT_TRUE(sawPortal) << "the portal button is not labelled";
  // The tray tooltip names the device too.
  EXPECT_NE(base::Narrow16(v->trayTip).find("Geräte-ID: " + actions.DeviceID), std::string::npos)
      << base::Narrow16(v->trayTip);
  ui->Quit();
  done.wait();
}

}  // namespace
