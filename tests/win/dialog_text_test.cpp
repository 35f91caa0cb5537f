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

namespace {

using namespace std::chrono_literals;

std::wstring windowText(HWND w) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(w, s.data(), static_cast<int>(s.size()))));
  return s;
}

std::wstring className(HWND w) {
  wchar_t buf[64] = {};
  GetClassNameW(w, buf, 64);
  return buf;
}

// The size the control's text needs, word-wrapped within its width, in its font.
SIZE needed(HWND control) {
  RECT c;
  GetClientRect(control, &c);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  std::wstring text = windowText(control);
  RECT need{0, 0, c.right, 0};
  DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {need.right, need.bottom};
}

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
      SIZE need = needed(t);
      std::string text = base::Narrow(windowText(t));
      EXPECT_LE(need.cy, c.bottom) << "cut at the bottom: " << text;
      EXPECT_LE(need.cx, c.right) << "cut at the right: " << text;
    }
    PostMessageW(w, WM_CLOSE, 0, 0);
  }
}

}  // namespace
