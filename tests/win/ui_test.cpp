// The Windows user interface under Wine: the main window shows what it is
// given, the UI thread starts and ends as it should, and the prompts answer
// their callers. Screenshots of the main window and both prompts are written
// to $AV_UI_SHOTS (default: the working folder) as BMP files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/text.h"
#include "bmp.h"
#include "platform/banner_layout.h"
#include "platform/ui_layout.h"
#include "platform/win/desktop_dpi.h"
#include "platform/win/ui_fonts.h"
#include "platform/win/ui_window.h"
#include "window_text.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::MainLine;
using platform::WinUI;

// The condition is tried at least once, and once more after the last pause before time is called.
// It runs many times on the calling thread, so it must bear repetition, and a slow condition can
// stretch the wait beyond the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A part of the screen, 0x00RRGGBB per pixel, top row first.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> px;

  // Does not check its range; count clips its rectangle to the picture before it calls this.
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }

  // Pixels within a few steps of colour inside r.
  int count(platform::Rect r, COLORREF colour) const {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); y++)
      for (int x = std::max(r.left, 0); x < std::min(r.right, width); x++) {
        uint32_t p = at(x, y);
        int dr = static_cast<int>((p >> 16) & 0xFF) - GetRValue(colour);
        int dg = static_cast<int>((p >> 8) & 0xFF) - GetGValue(colour);
        int db = static_cast<int>(p & 0xFF) - GetBValue(colour);
        if (std::abs(dr) <= 6 && std::abs(dg) <= 6 && std::abs(db) <= 6) n++;
      }
    return n;
  }
};

// Copies what the screen shows, so a window lying over the area ends up in the picture, and the
// wanted window must have been painted first.
Shot capture(RECT r) {
  Shot s;
  s.width = r.right - r.left;
  s.height = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = s.width;
  // A negative height asks for rows from top to bottom, the order that Shot promises. At 32 bits a
  // pixel the rows have no padding, so the block can be copied in one piece.
  bi.bmiHeader.biHeight = -s.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, s.width, s.height, screen, r.left, r.top, SRCCOPY);
  // GDI may hold drawing calls back in a batch. Without the flush the memory could be read before
  // the copy has arrived in it.
  GdiFlush();
  auto* p = static_cast<const uint32_t*>(bits);
  s.px.assign(p, p + static_cast<size_t>(s.width) * s.height);
  // The copy does not give the top byte a defined value, so it is cleared to keep the 0x00RRGGBB
  // form.
  for (auto& v : s.px) v &= 0xFFFFFF;
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return s;
}

Shot captureClient(HWND hwnd) {
  RECT c;
  GetClientRect(hwnd, &c);
  // A client rectangle starts at 0,0 in its own window. This point gives its place on the screen,
  // which capture needs.
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  return capture({o.x, o.y, o.x + c.right, o.y + c.bottom});
}

Shot captureWindow(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return capture(r);
}

// A 24-bit BMP for the reference pictures (converted to PNG outside).
void save(const Shot& s, const std::string& name) {
  EXPECT_TRUE(writeBMP("AV_UI_SHOTS", name, s.width, s.height, [&](int x, int y) { return s.at(x, y) & 0xFFFFFF; }))
      << name;
}

// The cast to WinUI gives the tests view(), through which they look inside. A failure is reported
// here and returns null, so callers assert the result before using it.
std::shared_ptr<WinUI> newWinUI(const std::string& mode) {
  auto ui = platform::NewUI(mode, base::Logger::Discard(), {});
  EXPECT_TRUE(ui) << ui.error().message();
  if (!ui) return nullptr;
  auto win = std::dynamic_pointer_cast<WinUI>(*ui);
  EXPECT_NE(win, nullptr) << "the Windows build must make the window user interface";
  return win;
}

// A user interface whose Run is active on a thread of its own.
class Running {
 public:
  explicit Running(std::shared_ptr<WinUI> ui) : ui_(std::move(ui)) {
    done_ = std::async(std::launch::async, [ui = ui_] { return ui->Run(); });
  }
  ~Running() {
    // Quit has to come before the wait, or the wait would not end. It is also called when Run is
    // already over.
    ui_->Quit();
    // Once ended() has taken the result the future is no longer valid, and waiting on it is not
    // allowed.
    if (done_.valid()) done_.wait();
  }
  // Run's result, once it has ended.
  std::optional<base::Status> ended(std::chrono::milliseconds limit = 10s) {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }
  // A round trip through the UI thread. Tests call ShowStatus or ShowCode and then read the view
  // directly, relying on calls made earlier having been carried out by then. Without an answer the
  // view is a default one and the test is marked as failed.
  WinUI::View view() {
    auto v = ui_->view(10s);
    EXPECT_TRUE(v) << "the UI thread did not answer";
    return v.value_or(WinUI::View{});
  }

 private:
  std::shared_ptr<WinUI> ui_;
  std::future<base::Status> done_;
};

TEST(NewUI, KnowsTwoModes) {
  auto bad = platform::NewUI("tray", nullptr, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ui: unknown mode \"tray\"");
  EXPECT_EQ(platform::NewUI("", nullptr, {}).error().message(), "ui: unknown mode \"\"");
  EXPECT_TRUE(newWinUI("quicksupport"));
  EXPECT_TRUE(newWinUI("host"));
}

TEST(MainWindow, ShowsNumberExpiryAndStatus) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  ui->ShowStatus("Verbinde mit dem Server …");  // before Run: shown once the window exists
  Running run(ui);
  auto v = run.view();
  ASSERT_NE(v.main, nullptr);
  EXPECT_EQ(v.status, "Verbinde mit dem Server …");

  // The window itself: class, title, a fixed client area, centred on the screen.
  HWND main = v.main;
  EXPECT_EQ(className(main), L"AmbervoltaMain");
  EXPECT_EQ(windowText(main), L"Ambervolta QuickSupport");
  EXPECT_TRUE(IsWindowVisible(main));
  LONG style = GetWindowLongW(main, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << std::hex << style;
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  // The expected sizes follow the DPI that the window itself reports, so the test does not depend
  // on the screen's setting.
  int dpi = static_cast<int>(v.fontDpi);
  ASSERT_GT(dpi, 0);
  RECT client, outer;
  GetClientRect(main, &client);
  GetWindowRect(main, &outer);
  EXPECT_EQ(client.right, platform::scaleDpi(420, dpi));
  EXPECT_EQ(client.bottom, platform::scaleDpi(260, dpi));
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);

  // The embedded typeface, registered for this process.
  EXPECT_EQ(v.headingFace, L"Inter Semi Bold");
  EXPECT_EQ(v.codeFace, L"Inter");
  EXPECT_EQ(v.normalFace, L"Inter");
  EXPECT_EQ(v.hintFace, L"Inter");
  EXPECT_EQ(v.bannerFace, L"Inter Semi Bold");

  auto expires = std::chrono::system_clock::now() + 10min;
  ui->ShowCode("123456789", expires);
  ui->ShowStatus("Bereit – warte auf Ihren Supporter");
  v = run.view();
  EXPECT_EQ(v.code, "123456789");
  EXPECT_EQ(v.expires, expires);
  EXPECT_EQ(v.status, "Bereit – warte auf Ihren Supporter");

  // Each line in its colour, in its band, and not elsewhere.
  auto band = [&](MainLine l) { return platform::mainLineRect(l, client.right, dpi); };
  Shot shot;
  // Painting happens on the UI thread some time after the call. UpdateWindow pushes a pending
  // paint through, and the picture is taken again until the two lines appear in their colours.
  bool painted = waitFor([&] {
    UpdateWindow(main);
    shot = captureClient(main);
    return shot.count(band(MainLine::expiry), RGB(0x44, 0x44, 0x44)) > 0 &&
           shot.count(band(MainLine::status), RGB(0x00, 0x66, 0x33)) > 0;
  });
  ASSERT_TRUE(painted) << "number, expiry and status never appeared";
  save(shot, "ui_main.bmp");
  // The minimum counts are low on purpose, since smoothing leaves few pixels in the pure colour.
  // The number is set in large digits and has to bring far more.
  EXPECT_GT(shot.count(band(MainLine::heading), RGB(0x33, 0x33, 0x33)), 20);
  EXPECT_GT(shot.count(band(MainLine::number), RGB(0x10, 0x4E, 0x8B)), 200);
  EXPECT_GT(shot.count(band(MainLine::expiry), RGB(0x44, 0x44, 0x44)), 10);
  EXPECT_GT(shot.count(band(MainLine::status), RGB(0x00, 0x66, 0x33)), 10);
  EXPECT_GT(shot.count(band(MainLine::hint), RGB(0x66, 0x66, 0x66)), 20);
  EXPECT_GT(shot.count(band(MainLine::footer), RGB(0x66, 0x66, 0x66)), 10);
  // The colours are checked crosswise as well: a line drawn in its neighbour's band would pass the
  // counts above but fail here.
  EXPECT_EQ(shot.count(band(MainLine::status), RGB(0x10, 0x4E, 0x8B)), 0);
  EXPECT_EQ(shot.count(band(MainLine::number), RGB(0x00, 0x66, 0x33)), 0);
  // The margins stay empty.
  int m = platform::scaleDpi(16, dpi);
  EXPECT_EQ(shot.count({0, 0, m, client.bottom}, RGB(0x10, 0x4E, 0x8B)), 0);

  // Without an expiry time its line goes.
  ui->ShowCode("123456789", platform::SysTime{});
  EXPECT_TRUE(waitFor([&] {
    UpdateWindow(main);
    return captureClient(main).count(band(MainLine::expiry), RGB(0x44, 0x44, 0x44)) == 0;
  })) << "the expiry line stayed";

  // A different number paints differently.
  Shot before = captureClient(main);
  ui->ShowCode("", platform::SysTime{});
  EXPECT_TRUE(waitFor([&] {
    UpdateWindow(main);
    Shot now = captureClient(main);
    return now.count(band(MainLine::number), RGB(0x10, 0x4E, 0x8B)) !=
           before.count(band(MainLine::number), RGB(0x10, 0x4E, 0x8B));
  })) << "the number did not change on screen";
  EXPECT_EQ(run.view().code, "");
}

TEST(MainWindow, FollowsADpiChange) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  ui->ShowStatus("Bereit");
  Running run(ui);
  HWND main = run.view().main;
  ASSERT_NE(main, nullptr);

  // What Windows sends when the window moves to a monitor of 144 DPI.
  platform::Size client = platform::mainClientSize(144);
  // Windows suggests an outer rectangle, so the client size is enlarged by frame and caption. This
  // also moves the left and top edges out from 100 and 80, and the window has to land on the
  // enlarged values.
  RECT suggested{100, 80, 100 + client.width, 80 + client.height};
  AdjustWindowRectEx(&suggested, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
  // Sent, not posted, so the window has handled the change when this returns. The screen's own DPI
  // is not altered.
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

  auto v = run.view();
  EXPECT_EQ(v.fontDpi, 144u);
  EXPECT_EQ(v.headingFace, L"Inter Semi Bold");
  RECT now;
  GetWindowRect(main, &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.top, suggested.top);
  EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
  EXPECT_EQ(now.bottom - now.top, suggested.bottom - suggested.top);

  // The lines move to their places at 144 DPI: the status sits below where
  // the whole 96-DPI layout of number and status ended.
  RECT c;
  GetClientRect(main, &c);
  // A width read after the change and a band for 144 DPI: a window that grew while its lines
  // stayed put would fail here.
  platform::Rect status = platform::mainLineRect(MainLine::status, c.right, 144);
  EXPECT_TRUE(waitFor([&] {
    UpdateWindow(main);
    return captureClient(main).count(status, RGB(0x00, 0x66, 0x33)) > 10;
  })) << "the status line is not where 144 DPI puts it";
}

TEST(MainWindow, StatusWaitsWhileSessionsAreConnected) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  Running run(ui);
  ui->ShowStatus("Bereit");
  ui->SessionStarted("s1", "Anna Berg", [] {});
  auto v = run.view();
  EXPECT_EQ(v.status, "Verbunden – Anna Berg");
  EXPECT_EQ(v.sessions, 1u);
  EXPECT_TRUE(IsIconic(v.main)) << "the main window makes room for the session";

  // During a session this text is held back: the status line goes on naming the session, and
  // savedStatus takes the new text. When the last session ends, this one is shown and not the
  // earlier "Bereit".
  ui->ShowStatus("Getrennt vom Server");
  ui->SessionStarted("s2", "Ben Kurz", [] {});
  v = run.view();
  EXPECT_EQ(v.status, "Verbunden – 2 Verbindungen");
  EXPECT_EQ(v.savedStatus, "Getrennt vom Server");

  // An unknown id must change nothing. With s1 gone as well, one session is left, and the line
  // returns from the count to the remaining name.
  ui->SessionEnded("unknown");
  ui->SessionEnded("s1");
  v = run.view();
  EXPECT_EQ(v.status, "Verbunden – Ben Kurz");
  ui->SessionEnded("s2");
  v = run.view();
  EXPECT_EQ(v.status, "Getrennt vom Server");
  EXPECT_EQ(v.savedStatus, "");
  EXPECT_EQ(v.sessions, 0u);
}

TEST(MainWindow, ClosingCallsOnExitAndEndsRun) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  // Declared before run, so the UI thread has ended before the counter that its callback uses goes
  // away.
  std::atomic<int> exits{0};
  ui->OnExit([&] { exits = -1; });
  // The two callbacks are chosen so that the sum tells them apart: this one alone gives 1, the
  // first and then this one gives -1 + 1 = 0, and the first alone or last gives -1.
  ui->OnExit([&] { exits++; });  // replaces the first
  Running run(ui);
  HWND main = run.view().main;
  ASSERT_NE(main, nullptr);
  // Posted, so the close is handled in the UI thread's own loop and the test can go on to wait for
  // Run.
  PostMessageW(main, WM_CLOSE, 0, 0);
  auto result = run.ended();
  ASSERT_TRUE(result) << "Run did not end";
  EXPECT_TRUE(*result) << result->error().message();
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(IsWindow(main));
}

TEST(Run, StartsAndEndsOnce) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  // A Quit before Run ends Run right after its start.
  ui->Quit();
  // Runs on the test's own thread, so a Quit that got lost would block here.
  auto first = ui->Run();
  EXPECT_TRUE(first) << first.error().message();
  EXPECT_EQ(FindWindowW(platform::kMainClass, nullptr), nullptr) << "Run left its window behind";
  // After the end, posted functions wait and never run.
  EXPECT_FALSE(ui->view(300ms));

  // Run again: one at a time.
  Running run(ui);
  // The answer proves that the first Run is active. Without this wait the two calls could race and
  // the wrong one be refused.
  ASSERT_NE(run.view().main, nullptr);
  auto second = ui->Run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "ui: Run already active");
  // The refused second call must not have disturbed the first, which still has to end without an
  // error.
  ui->Quit();
  auto result = run.ended();
  ASSERT_TRUE(result) << "Quit did not end Run";
  EXPECT_TRUE(*result);
}

TEST(HostMode, OnlyAHiddenWindow) {
  auto ui = newWinUI("host");
  ASSERT_TRUE(ui);
  Running run(ui);
  auto v = run.view();
  EXPECT_EQ(v.main, nullptr);
  ASSERT_NE(v.hidden, nullptr);
  EXPECT_EQ(className(v.hidden), L"AmbervoltaHidden");
  EXPECT_EQ(windowText(v.hidden), L"Ambervolta");
  EXPECT_FALSE(IsWindowVisible(v.hidden));
  EXPECT_EQ(FindWindowW(platform::kMainClass, nullptr), nullptr);

  // Host mode has no main window to show these on. They must be kept all the same, since the tray
  // and the settings window draw on them.
  ui->ShowCode("987654321", platform::SysTime{});
  ui->ShowUpdate("Aktuell", "Version 1.0.36");
  v = run.view();
  EXPECT_EQ(v.code, "987654321");
  EXPECT_EQ(v.updateSummary, "Aktuell");
  EXPECT_EQ(v.updateDetail, "Version 1.0.36");

  HWND hidden = v.hidden;
  ui->Quit();
  auto result = run.ended();
  ASSERT_TRUE(result) << "Quit did not end Run";
  EXPECT_TRUE(*result);
  EXPECT_FALSE(IsWindow(hidden));
}

TEST(Fonts, EmbeddedFilesAndLicence) {
  HMODULE self = GetModuleHandleW(nullptr);
  for (const auto& s : platform::kInterStyles) {
    auto st = platform::registerFontResource(self, s.resource);
    EXPECT_TRUE(st) << s.style << ": " << st.error().message();
  }
  // A module without the resources: the error names the missing one.
  auto missing = platform::registerFontResource(GetModuleHandleW(L"kernel32.dll"), L"INTER_REGULAR");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("FindResource INTER_REGULAR"));

  HRSRC ofl = FindResourceW(self, L"INTER_OFL", MAKEINTRESOURCEW(10));
  ASSERT_NE(ofl, nullptr);
  // A resource is no terminated string, so its length has to come from SizeofResource. The pointer
  // belongs to the loaded module and is not freed.
  auto* text = static_cast<const char*>(LockResource(LoadResource(self, ofl)));
  std::string licence(text, SizeofResource(self, ofl));
  EXPECT_THAT(licence, HasSubstr("Open Font License"));
  EXPECT_THAT(licence, ::testing::StartsWith("Copyright 2016-2022 The Inter Project Authors"));
  EXPECT_THAT(licence, HasSubstr("\n\nPREAMBLE\nThe goals of the Open Font License"));
  EXPECT_THAT(licence, HasSubstr("SOFTWARE OR FROM OTHER DEALINGS IN THE FONT SOFTWARE.\n"));
  // The typeface's licence alone, as plain text: not the other licences of
  // the package's copyright file, nor that file's layout.
  for (const char* foreign : {"Apache", "GPL", "License:", "Files:", "\n .\n"})
    EXPECT_THAT(licence, Not(HasSubstr(foreign))) << foreign;
}

// Width and height of an icon's image.
SIZE iconSize(HICON icon) {
  ICONINFO ii{};
  if (!icon || !GetIconInfo(icon, &ii)) return {};
  BITMAP bm{};
  GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  return {bm.bmWidth, ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
}

TEST(MainWindow, IconsOfTheirOwnSizeFromTheGroup) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  Running run(ui);
  HWND main = run.view().main;
  ASSERT_NE(main, nullptr);
  struct Case {
    const char* name;
    int index;
    int metricX, metricY;
  };
  // Each class icon must have its own system size. An icon loaded in one size and used for both
  // would fail one of the two cases wherever the sizes differ.
  for (const auto& c : {Case{"large", GCLP_HICON, SM_CXICON, SM_CYICON},
                        Case{"small", GCLP_HICONSM, SM_CXSMICON, SM_CYSMICON}}) {
    SIZE got = iconSize(reinterpret_cast<HICON>(GetClassLongPtrW(main, c.index)));
    EXPECT_EQ(got.cx, GetSystemMetrics(c.metricX)) << c.name;
    EXPECT_EQ(got.cy, GetSystemMetrics(c.metricY)) << c.name;
  }
}

// The message box of a prompt, once it is on screen.
HWND waitForBox(std::string_view caption) {
  std::wstring title = base::Widen(caption);
  HWND box = nullptr;
  waitFor([&] {
    box = FindWindowW(L"#32770", title.c_str());
    return box && IsWindowVisible(box);
  });
  return box;
}

// The message of a box: its longest static text.
std::wstring boxMessage(HWND box) {
  std::wstring best;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        // The callback is a plain function pointer and cannot capture, so the result string
        // travels through the LPARAM.
        auto* best = reinterpret_cast<std::wstring*>(lp);
        if (className(child) == L"Static") {
          std::wstring t = windowText(child);
          if (t.size() > best->size()) *best = t;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&best));
  return best;
}

// No Run is active unless a test starts one, so the prompts here also have to work without the UI
// thread.
class Prompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = newWinUI("quicksupport");
    ASSERT_TRUE(ui_);
  }
  // The question blocks until it is answered, so it is asked on a thread of its own while the test
  // plays the person. Pointer and name are copied, as the thread outlives this call.
  std::future<bool> askConsent(std::string name, std::chrono::milliseconds timeout) {
    return std::async(std::launch::async, [ui = ui_, name, timeout] { return ui->AskConsent(name, timeout); });
  }
  std::shared_ptr<WinUI> ui_;
};

TEST_F(Prompt, ConsentIsTrueOnlyForYes) {
  struct Case {
    const char* name;
    std::function<void(HWND)> answer;
    bool want;
  } cases[] = {
      {"yes", [](HWND box) { SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0); }, true},
      {"no", [](HWND box) { SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0); }, false},
      {"enter", [](HWND box) { PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0); }, false},
  };
  // Quotes, an umlaut and an ampersand: characters that a wrong conversion or an access key mark
  // would change in the box.
  const std::string technician = "Max \"Mäx\" Muster & Co";
  bool shot = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt's 60 s are far longer than the 20 s allowed for the answer below, so a false from
    // the time limit cannot pass for a click on No.
    auto answer = askConsent(technician, 60s);
    HWND box = waitForBox(platform::kConsentCaption);
    ASSERT_NE(box, nullptr) << "no consent prompt";
    EXPECT_EQ(boxMessage(box), base::Widen(platform::consentMessage(technician)));
    EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
    auto isDefault = [&](int id) { return (SendMessageW(GetDlgItem(box, id), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0; };
    EXPECT_TRUE(isDefault(IDNO)) << "No must be preselected";
    EXPECT_FALSE(isDefault(IDYES));
    if (!shot) {
      std::this_thread::sleep_for(300ms);  // let it finish painting
      save(captureWindow(box), "ui_consent.bmp");
      shot = true;
    }
    c.answer(box);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "AskConsent did not return";
    EXPECT_EQ(answer.get(), c.want);
    // When the call returns the box must be gone already, which also lets the next case find its
    // own box by the same caption.
    EXPECT_FALSE(IsWindow(box));
  }
}

TEST_F(Prompt, RecordingWhileTheWindowRuns) {
  Running run(ui_);
  ASSERT_NE(run.view().main, nullptr);
  // The prompt is asked for from a third thread while the UI thread runs the main window, so
  // neither may hold up the other.
  auto answer = std::async(std::launch::async, [ui = ui_] { return ui->AskRecording("Anna Berg", 60s); });
  HWND box = waitForBox(platform::kRecordingCaption);
  ASSERT_NE(box, nullptr) << "no recording prompt";
  EXPECT_EQ(boxMessage(box), base::Widen(platform::recordingMessage("Anna Berg")));
  std::this_thread::sleep_for(300ms);
  save(captureWindow(box), "ui_recording.bmp");
  SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "AskRecording did not return";
  EXPECT_TRUE(answer.get());
}

TEST_F(Prompt, TimeOutRefusesAndClosesTheBox) {
  auto answer = askConsent("Max Muster", 2s);
  HWND box = waitForBox(platform::kConsentCaption);
  ASSERT_NE(box, nullptr) << "no consent prompt";
  bool ended = answer.wait_for(30s) == std::future_status::ready;
  // Without this click the caller would stay blocked, and so would the test, because the
  // destructor of a future from std::async waits for its thread.
  if (!ended) SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);  // release the caller
  ASSERT_TRUE(ended) << "the prompt did not time out";
  EXPECT_FALSE(answer.get());
  EXPECT_FALSE(IsWindow(box));
}

TEST_F(Prompt, NoTimeRefusesWithoutABox) {
  // Called on the test's own thread: a box would block here with nobody to answer it, so returning
  // at all is part of the check.
  for (auto timeout : {0ms, -5ms}) {
    EXPECT_FALSE(ui_->AskConsent("Max Muster", timeout));
    EXPECT_FALSE(ui_->AskRecording("Max Muster", timeout));
    EXPECT_EQ(FindWindowW(L"#32770", nullptr), nullptr);
  }
}


// A left click with the real mouse at a point of the primary screen.
void clickAt(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  // Absolute mouse positions run from 0 to 65535 across the primary screen, whatever its size.
  // Half the width is added to round: for x = 512 on a width of 1024 this is (33554432 + 512) /
  // 1024 = 32768, the middle.
  in[0].mi.dx = (x * 65536 + w / 2) / w;
  in[0].mi.dy = (y * 65536 + h / 2) / h;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // A pause after each step, as a hand makes: a menu selects its item on the move.
  for (auto& i : in) {
    SendInput(1, &i, sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
  }
}

POINT centreOf(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Starts out as zeros, so a window that is gone gives an empty rectangle instead of chance values.
RECT rectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

// Whether the banner's window shape is the tab (its top row runs the full
// width) rather than the rounded rectangle (which leaves the corners out).
bool tabShaped(HWND banner) {
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  RECT r = rectOf(banner);
  // The two points lie in the top row, 3 pixels in from either side: at a width of 400 they are 3
  // and 396. Rounded corners leave both out. GetWindowRgn copies into a region that must already
  // exist, and it reports ERROR for a window without a shape, which counts as no tab.
  bool tab = GetWindowRgn(banner, rgn) != ERROR && PtInRegion(rgn, 3, 0) && PtInRegion(rgn, r.right - r.left - 4, 0);
  DeleteObject(rgn);
  return tab;
}

TEST(Banner, NamesTheTechnicianAndEndsEverySession) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  Running run(ui);
  std::atomic<int> ended1{0}, ended2{0};
  ui->SessionStarted("s1", "Anna Berg", [&] { ended1++; });
  auto v = run.view();
  HWND banner = v.banner;
  ASSERT_NE(banner, nullptr) << "no banner while a session runs";
  EXPECT_EQ(className(banner), L"AmbervoltaBanner");
  EXPECT_EQ(windowText(banner), L"Ambervolta Fernwartung aktiv");
  EXPECT_EQ(GetWindowLongW(banner, GWL_EXSTYLE) & 0x08000088, 0x08000088);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(banner, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
  EXPECT_TRUE(IsWindowVisible(banner));

  // Centred at the top of the primary screen, in its size for the DPI.
  const int dpi = static_cast<int>(v.fontDpi);
  platform::BannerShape shape = platform::bannerSize(dpi, false);
  RECT r = rectOf(banner);
  EXPECT_EQ(r.right - r.left, shape.size.width);
  EXPECT_EQ(r.bottom - r.top, shape.size.height);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - shape.size.width) / 2);
  EXPECT_EQ(r.top, 0);
  EXPECT_TRUE(tabShaped(banner));

  // Its two owner-drawn buttons where the layout puts them.
  ASSERT_NE(v.bannerButton, nullptr);
  ASSERT_NE(v.bannerToggle, nullptr);
  EXPECT_EQ(GetDlgCtrlID(v.bannerButton), 100);
  EXPECT_EQ(GetDlgCtrlID(v.bannerToggle), 101);
  EXPECT_EQ(windowText(v.bannerButton), L"Trennen");
  EXPECT_EQ(windowText(v.bannerToggle), L"Einklappen");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(v.bannerButton, GWL_STYLE)) & 0x5001000B, 0x5001000Bu);
  auto buttons = platform::layoutBannerButtons(dpi, shape.size.width, shape.size.height, shape.flare);
  RECT b = rectOf(v.bannerButton);
  // Screen positions minus the banner's corner. This equals the layout's own coordinates because
  // the banner has no frame around its client area.
  EXPECT_EQ(b.left - r.left, buttons.disconnect.left);
  EXPECT_EQ(b.top - r.top, buttons.disconnect.top);
  EXPECT_EQ(b.right - b.left, buttons.disconnect.width());

  // Painted: the dark face, the orange dot, the light text; the corners cut off by the tab.
  Shot shot;
  ASSERT_TRUE(waitFor([&] {
    shot = capture(rectOf(banner));
    return shot.count({0, 0, shot.width, shot.height}, RGB(0xF9, 0x73, 0x16)) > 10;
  })) << "the banner was not painted";
  save(shot, "ui_banner.bmp");
  // The dark face has to fill more than a third of the rectangle; buttons, text and the cut
  // corners take up the rest.
  EXPECT_GT(shot.count({0, 0, shot.width, shot.height}, RGB(0x1B, 0x25, 0x35)), shot.width * shot.height / 3);
  EXPECT_GT(shot.count({0, 0, buttons.collapse.left, shot.height}, RGB(0xF1, 0xF5, 0xF9)), 10);
  // The lowest 3 by 3 pixels on the left lie outside the tab, so the face colour must not appear
  // there.
  EXPECT_EQ(shot.count({0, shot.height - 3, 3, shot.height}, RGB(0x1B, 0x25, 0x35)), 0);

  // A second session: the count, and the button ends both.
  ui->SessionStarted("s2", "Anna Berg", [&] { ended2++; });
  v = run.view();
  EXPECT_EQ(v.banner, banner) << "one banner for every session";
  EXPECT_EQ(v.status, "Verbunden – 2 Verbindungen");
  std::this_thread::sleep_for(300ms);
  save(capture(rectOf(banner)), "ui_banner_two.bmp");

  // The person at the computer cannot close it.
  SendMessageW(banner, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(banner));

  // The real mouse is used, so the test also covers that the button can be reached and that the
  // banner takes clicks.
  POINT at = centreOf(v.bannerButton);
  clickAt(at.x, at.y);
  EXPECT_TRUE(waitFor([&] { return ended1 == 1 && ended2 == 1; })) << "the disconnect button did not end both sessions";

  // The callbacks here merely count, so the test reports the ends itself, as the program would
  // once the connections are closed. The banner has to go with the last of them.
  ui->SessionEnded("s1");
  ui->SessionEnded("s2");
  v = run.view();
  EXPECT_EQ(v.banner, nullptr);
  EXPECT_FALSE(IsWindow(banner)) << "the banner outlived the last session";
}

TEST(Banner, CollapsesMovesAndSnapsToTheTop) {
  auto ui = newWinUI("quicksupport");
  ASSERT_TRUE(ui);
  Running run(ui);
  ui->SessionStarted("s1", "Anna Berg", [] {});
  auto v = run.view();
  ASSERT_NE(v.banner, nullptr);
  HWND banner = v.banner;
  const int dpi = static_cast<int>(v.fontDpi);
  RECT expanded = rectOf(banner);

  // Collapse: a pill around the same centre, without buttons; a click on it expands again.
  POINT at = centreOf(v.bannerToggle);
  clickAt(at.x, at.y);
  ASSERT_TRUE(waitFor([&] { return run.view().bannerCompact; })) << "the collapse button did nothing";
  v = run.view();
  RECT pill = rectOf(banner);
  platform::Size small = platform::bannerSize(dpi, true).size;
  EXPECT_EQ(pill.right - pill.left, small.width);
  EXPECT_EQ(pill.bottom - pill.top, small.height);
  // Half the difference in width is added on the left to keep the centre: going from 400 to 200
  // wide, a left edge at 300 moves to 400.
  EXPECT_EQ(pill.left, expanded.left + (expanded.right - expanded.left - small.width) / 2);
  EXPECT_FALSE(IsWindowVisible(v.bannerButton));
  EXPECT_FALSE(IsWindowVisible(v.bannerToggle));
  std::this_thread::sleep_for(300ms);
  save(capture(pill), "ui_banner_collapsed.bmp");
  // The buttons are hidden now, so the click reaches the pill itself.
  at = centreOf(banner);
  clickAt(at.x, at.y);
  ASSERT_TRUE(waitFor([&] { return !run.view().bannerCompact; })) << "a click on the pill did not expand it";
  EXPECT_EQ(rectOf(banner).right - rectOf(banner).left, platform::bannerSize(dpi, false).size.width);

  // Dropped just below the top edge it snaps back and keeps the tab; lower down it is a rounded rectangle.
  auto dropAt = [&](int x, int y) {
    // Moving a window by code does not raise the message that Windows sends at the end of a drag.
    // It is sent by hand, because the snapping and the change of shape take place there.
    SetWindowPos(banner, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(banner, WM_EXITSIZEMOVE, 0, 0);
  };
  // 10 pixels from the edge is within the snapping distance, so the top becomes 0 while the left
  // edge keeps its 100. At 200 the place is left as it is.
  dropAt(100, 10);
  EXPECT_EQ(rectOf(banner).top, 0);
  EXPECT_EQ(rectOf(banner).left, 100);
  EXPECT_TRUE(tabShaped(banner));
  dropAt(100, 200);
  EXPECT_EQ(rectOf(banner).top, 200);
  EXPECT_FALSE(tabShaped(banner));
  std::this_thread::sleep_for(300ms);
  save(capture(rectOf(banner)), "ui_banner_placed.bmp");
  // Only 50 pixels would remain on the desktop, so the banner has to be pushed left until its
  // right edge meets the desktop's.
  dropAt(GetSystemMetrics(SM_CXVIRTUALSCREEN) - 50, 200);
  RECT r = rectOf(banner);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN))
      << "dragged partly off the screen, it must come back inside";

  // Collapsed when the last session ends: the next one brings it back expanded, where the user left it.
  SendMessageW(v.bannerToggle, BM_CLICK, 0, 0);
  ASSERT_TRUE(waitFor([&] { return run.view().bannerCompact; }));
  ui->SessionEnded("s1");
  ASSERT_EQ(run.view().banner, nullptr);
  ui->SessionStarted("s2", "Ben Kurz", [] {});
  v = run.view();
  ASSERT_NE(v.banner, nullptr);
  EXPECT_FALSE(v.bannerCompact);
  // The new banner takes the height of the last drop, not the top edge where a first banner
  // appears.
  EXPECT_EQ(rectOf(v.banner).top, 200);
}

TEST(Banner, AlsoInHostMode) {
  auto ui = newWinUI("host");
  ASSERT_TRUE(ui);
  Running run(ui);
  ui->SessionStarted("s1", "Anna Berg", [] {});
  auto v = run.view();
  ASSERT_NE(v.banner, nullptr);
  EXPECT_TRUE(IsWindowVisible(v.banner));
  // The session is still open at this point, so the banner has to go because of Quit and not
  // because a session ended.
  ui->Quit();
  ASSERT_TRUE(run.ended());
  EXPECT_FALSE(IsWindow(v.banner)) << "quitting must take the banner away";
}

}  // namespace

namespace {

// The host's user interface with actions that tell the test what ran.
struct Actions {
  std::atomic<int> password{0}, access{0}, website{0}, update{0}, links{0};
  std::mutex mu;
  std::vector<bool> codes;  // RequestCode's arguments
  std::atomic<bool> failUpdate{false};
  std::promise<void> linkGo;
  // Built from linkGo and therefore declared after it. It is shared so that more than one
  // LinkTenant call could wait on it.
  std::shared_future<void> linkGoF = linkGo.get_future().share();

  platform::HostActions make() {
    platform::HostActions a;
    a.ConfigurePassword = [this] { password++; return base::Status{}; };
    a.ConfigureAccess = [this] { access++; return base::Status{}; };
    a.OpenWebsite = [this] { website++; return base::Status{}; };
    a.CheckUpdate = [this]() -> base::Status {
      // Counted before the failure is decided, so a failed check still shows as a call.
      update++;
      if (failUpdate) return base::Fail("pipe: no service");
      return {};
    };
    a.RequestCode = [this](bool want) {
      std::lock_guard lock(mu);
      codes.push_back(want);
      return base::Status{};
    };
    a.LinkTenant = [this](std::function<void(const std::string&)> progress) -> base::Result<std::string> {
      links++;
      progress("Bitte im Browser bestätigen …");
      // Holds the link open until the test calls linkGo.set_value(), which may be done once.
      // Meanwhile the test can look at the progress text for as long as it needs.
      linkGoF.wait();
      return std::string("Muster GmbH");
    };
    return a;
  }
  size_t codeRequests() {
    std::lock_guard lock(mu);
    return codes.size();
  }
};

// Run adds the icon after the functions posted before it started.
void waitForTray(Running& run) {
  EXPECT_TRUE(waitFor([&] { return !run.view().trayTip.empty(); })) << "no tray icon record";
}

// The actions are passed as functions that point back to the given object, so it must live longer
// than the returned interface.
std::shared_ptr<WinUI> newHostUI(Actions& actions) {
  auto ui = platform::NewUI("host", base::Logger::Stderr(), actions.make());
  EXPECT_TRUE(ui) << ui.error().message();
  return ui ? std::dynamic_pointer_cast<WinUI>(*ui) : nullptr;
}

// A click on a settings window control, as the button sends it.
void press(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

TEST(HostSettings, OpensFromTheTrayAndRunsItsActions) {
  Actions actions;
  auto ui = newHostUI(actions);
  ASSERT_TRUE(ui);
  Running run(ui);
  waitForTray(run);
  ui->ShowStatus("Verbunden mit dem Server");
  auto v = run.view();
  ASSERT_NE(v.hidden, nullptr);
  EXPECT_EQ(base::Narrow16(v.trayTip), "Ambervolta Host – Verbunden mit dem Server");
  // Printed and not checked, since whether an icon appears depends on the shell that the tests run
  // under.
  std::printf("tray icon shown: %s, interactive: %s\n", v.trayShown ? "yes" : "no", v.trayInteractive ? "yes" : "no");

  // A left click on the icon, as the shell reports it.
  SendMessageW(v.hidden, platform::kMsgTray, 1, WM_LBUTTONUP);
  v = run.view();
  ASSERT_TRUE(v.trayInteractive);
  ASSERT_NE(v.settings, nullptr) << "a click on the icon must open the settings window";
  HWND w = v.settings;
  EXPECT_EQ(className(w), L"AmbervoltaHostSettings");
  EXPECT_EQ(windowText(w), L"Ambervolta Host – Einstellungen");
  RECT c;
  GetClientRect(w, &c);
  const int dpi = static_cast<int>(platform::dpiFor(w));
  EXPECT_EQ(c.right, platform::scaleDpi(480, dpi));
  EXPECT_EQ(c.bottom, platform::scaleDpi(600, dpi));
  // Controls are addressed by their position in this list, and settingsControlRect uses the same
  // numbers. Changing the order in the program means changing the numbers here.
  const HWND* ctl = v.settingsControls;
  EXPECT_EQ(windowText(ctl[0]), L"Ambervolta Host");
  EXPECT_EQ(windowText(ctl[3]), L"Verbunden mit dem Server");
  EXPECT_EQ(windowText(ctl[14]), L"Nummer anzeigen");
  EXPECT_EQ(windowText(ctl[16]), L"Update-Status wird ermittelt …");
  EXPECT_EQ(windowText(ctl[21]), L"Schließen");
  EXPECT_EQ(GetWindowLongW(ctl[21], GWL_STYLE) & BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
  for (int i = 0; i < platform::kSettingsControls; i++) {
    // The frame's rectangle is in screen coordinates and the layout in client coordinates, so its
    // corner is converted before the comparison.
    RECT r;
    GetWindowRect(ctl[i], &r);
    POINT o{r.left, r.top};
    ScreenToClient(w, &o);
    auto want = platform::settingsControlRect(i, dpi);
    if (i == 13) continue;  // the number's hint moves with the number
    EXPECT_EQ(o.x, want.left) << i;
    EXPECT_EQ(o.y, want.top) << i;
  }
  std::this_thread::sleep_for(300ms);
  save(captureWindow(w), "ui_host_settings.bmp");
  Shot shot = captureClient(w);
  EXPECT_GT(shot.count({0, 0, shot.width, platform::scaleDpi(72, dpi)}, RGB(0x0F, 0x17, 0x2A)), 1000) << "header";
  EXPECT_GT(shot.count(platform::settingsCards(dpi)[0], RGB(0xFF, 0xFF, 0xFF)), 1000) << "first card";

  // Each button calls its action; an action's failure shows in red. While one
  // runs the others wait: each press waits until the last action is over.
  auto idle = [&] { EXPECT_TRUE(waitFor([&] { return !run.view().settingsAction; })); };
  press(ctl[6]);
  EXPECT_TRUE(waitFor([&] { return actions.password == 1; }));
  idle();
  press(ctl[10]);
  EXPECT_TRUE(waitFor([&] { return actions.access == 1; }));
  idle();
  press(ctl[19]);
  EXPECT_TRUE(waitFor([&] { return actions.website == 1; }));
  idle();
  press(ctl[18]);
  EXPECT_TRUE(waitFor([&] { return run.view().updateSummary == "Suche nach Updates …"; }));
  EXPECT_EQ(actions.update, 1);
  EXPECT_EQ(base::Narrow16(run.view().trayTip), "Ambervolta Host – Verbunden mit dem Server\nSuche nach Updates …");
  idle();
  actions.failUpdate = true;
  press(ctl[18]);
  // First the stored error, then the text on screen: the control is refreshed separately and may
  // follow a moment later.
  EXPECT_TRUE(waitFor([&] { return run.view().settingsError == "Die Update-Prüfung konnte nicht gestartet werden."; }));
  EXPECT_TRUE(waitFor([&] { return windowText(ctl[22]) == L"Die Update-Prüfung konnte nicht gestartet werden."; }));

  // A number: one request however often the button is pressed, then the number and its end.
  idle();
  press(ctl[14]);
  // The first press leaves a request pending, so this second one must not reach RequestCode. No
  // number has arrived yet, which keeps that state in place for the checks below.
  press(ctl[14]);
  EXPECT_TRUE(waitFor([&] { return actions.codeRequests() == 1; }));
  v = run.view();
  EXPECT_TRUE(v.codePending);
  EXPECT_EQ(windowText(ctl[13]), L"Nummer wird angefordert …");
  EXPECT_FALSE(IsWindowEnabled(ctl[14]));
  // Three seconds are long enough to see the number and short enough to watch it expire. The last
  // wait, up to 10 s, needs no further call, so the window has to notice the end itself.
  ui->ShowCode("123456789", std::chrono::system_clock::now() + 3s);
  EXPECT_TRUE(waitFor([&] { return windowText(ctl[12]) == L"123 456 789"; }));
  EXPECT_TRUE(IsWindowVisible(ctl[12]));
  EXPECT_EQ(windowText(ctl[14]), L"Nummer beenden");
  // Finding the text at position 0 means that the line begins with it. The time that follows
  // changes from run to run and is not compared.
  EXPECT_EQ(windowText(ctl[13]).rfind(L"gültig bis ", 0), 0u) << base::Narrow(windowText(ctl[13]));
  EXPECT_TRUE(waitFor([&] { return windowText(ctl[14]) == L"Nummer anzeigen"; }, 10s))
      << "after the expiry the window must fall back by itself";
  EXPECT_FALSE(IsWindowVisible(ctl[12]));

  // The tenant link: progress in control 8, then the tenant's name.
  press(ctl[9]);
  // LinkTenant is blocked at this moment. That the window still changes its texts shows that the
  // link does not run on the UI thread.
  EXPECT_TRUE(waitFor([&] { return windowText(ctl[8]) == L"Bitte im Browser bestätigen …"; }));
  EXPECT_FALSE(IsWindowEnabled(ctl[9]));
  EXPECT_TRUE(IsWindowEnabled(ctl[6])) << "a running link leaves the other actions free";
  actions.linkGo.set_value();
  EXPECT_TRUE(waitFor([&] {
    return windowText(ctl[8]) == L"Mit Mandant „Muster GmbH“ verbunden. Weitere Mandanten möglich.";
  }));

  // Escape closes it.
  SetForegroundWindow(w);
  SetFocus(ctl[21]);
  // Posted so that the key comes through the message loop, as one from the keyboard does.
  PostMessageW(ctl[21], WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(waitFor([&] { return !IsWindow(w); })) << "Escape must close the settings window";
  EXPECT_EQ(run.view().settings, nullptr);
}

RECT rectIn(HWND parent, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // A RECT has the layout of two points, so both corners are converted in one call. A null source
  // window means screen coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The update lines as the service reports them: each shows its whole text,
// the detail below the summary and inside the card.
TEST(HostSettings, UpdateLinesShowTheirWholeText) {
  Actions actions;
  auto ui = newHostUI(actions);
  ASSERT_TRUE(ui);
  Running run(ui);
  waitForTray(run);
  SendMessageW(run.view().hidden, platform::kMsgTray, 1, WM_LBUTTONUP);
  auto v = run.view();
  ASSERT_NE(v.settings, nullptr);
  HWND w = v.settings;
  const HWND* ctl = v.settingsControls;
  const int dpi = static_cast<int>(platform::dpiFor(w));
  // The card at index 4 holds the update lines, controls 16 and 17, so its lower edge is the limit
  // for the detail.
  const int cardBottom = platform::settingsCards(dpi)[4].bottom;
  struct Case {
    const char* summary;
    const char* detail;
  } cases[] = {
      {"Version 1.0.36 – aktuell", "Zuletzt geprüft: 21.12. 18:43"},
      {"Version 1.0.36 – automatische Updates deaktiviert", ""},
      {"Version 1.0.36 – Update-Prüfung ausstehend", ""},
      {"Version 1.0.36 – Update-Prüfung fehlgeschlagen", "Letzter Versuch: 21.12. 18:43 – HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    ui->ShowUpdate(c.summary, c.detail);
    ASSERT_TRUE(waitFor([&] { return base::Narrow(windowText(ctl[16])) == c.summary; }));
    run.view();  // the refresh has run
    RECT sum = rectIn(w, ctl[16]), det = rectIn(w, ctl[17]);
    // Compares the height that the text needs with the height the control has. A line that wraps
    // needs more room, and a control of fixed height would cut it.
    EXPECT_LE(textExtent(ctl[16]).cy, sum.bottom - sum.top) << "the summary is cut";
    // An empty detail has no text to measure. Its place is still checked below, so it must not
    // overlap even then.
    if (*c.detail) { EXPECT_LE(textExtent(ctl[17]).cy, det.bottom - det.top) << "the detail is cut"; }
    EXPECT_GE(det.top, sum.bottom) << "the detail overlaps the summary";
    EXPECT_LE(det.bottom, cardBottom) << "the detail leaves its card";
  }
  save(captureWindow(w), "ui_host_settings_update_failed.bmp");
}

// The tray menu as the person sees it: opened by a right click on the icon,
// an item chosen with the mouse.
struct OpenMenu {
  HWND window = nullptr;
  HMENU menu = nullptr;
};
// Looks for the window class that Windows uses for its menus and asks that window for its menu
// handle. Both fields stay null when no menu appears within the limit of waitFor.
OpenMenu waitForMenu() {
  OpenMenu m;
  waitFor([&] {
    m.window = FindWindowW(L"#32768", nullptr);
    return m.window && IsWindowVisible(m.window);
  });
  if (m.window) m.menu = reinterpret_cast<HMENU>(SendMessageW(m.window, MN_GETHMENU, 0, 0));
  return m;
}

TEST(Tray, MenuItemsAndARequestedNumberThatNeverComes) {
  Actions actions;
  auto ui = newHostUI(actions);
  ASSERT_TRUE(ui);
  Running run(ui);
  waitForTray(run);
  // An ampersand in a menu marks an access key, so the program has to double it for the person to
  // see one. The list below expects the doubled form.
  ui->ShowUpdate("Aktuell", "Version 1.0 & neuer");
  HWND hidden = run.view().hidden;
  ASSERT_NE(hidden, nullptr);
  // Posted, because the window stays inside the menu's own loop until the menu closes. A sent
  // message would hold the test up for that long.
  PostMessageW(hidden, platform::kMsgTray, 1, WM_RBUTTONUP);
  OpenMenu m = waitForMenu();
  ASSERT_NE(m.menu, nullptr) << "a right click on the icon must open the menu";
  struct Item {
    std::wstring text;
    bool grayed;
  };
  std::vector<Item> items;
  for (int i = 0; i < GetMenuItemCount(m.menu); i++) {
    // Zeroed first, since a separator has no text: it appears as the empty entry at index 4.
    wchar_t buf[128] = {};
    GetMenuStringW(m.menu, i, buf, 128, MF_BYPOSITION);
    items.push_back({buf, (GetMenuState(m.menu, i, MF_BYPOSITION) & MF_GRAYED) != 0});
  }
  std::vector<std::wstring> texts;
  for (auto& i : items) texts.push_back(i.text);
  EXPECT_THAT(texts, ::testing::ElementsAre(L"Einstellungen öffnen", L"Aktuell", L"Version 1.0 && neuer",
                                            L"Jetzt aktualisieren", L"", L"Host-Kennwort setzen / ändern",
                                            L"Mit weiterem Mandanten verbinden …",
                                            L"Nummer für Schnellzugriff anzeigen"));
  // The comparison above lets the test go on after a failure. This one stops it before an index
  // could run past the end.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_TRUE(items[1].grayed && items[2].grayed);
  EXPECT_FALSE(items[0].grayed || items[3].grayed || items[7].grayed);
  std::this_thread::sleep_for(300ms);
  save(captureWindow(m.window), "ui_tray_menu.bmp");

  // The number item: the settings window opens with the request pending; no number comes.
  RECT r;
  // Item 7 is the request for a number. The rectangle is in screen coordinates, as clickAt
  // expects.
  ASSERT_TRUE(GetMenuItemRect(nullptr, m.menu, 7, &r));
  clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(waitFor([&] { return run.view().settings != nullptr; })) << "the number item opens the window";
  EXPECT_TRUE(run.view().codePending);
  // The test never calls ShowCode, so the pending state can end only by the program's own time
  // limit, which must be below 30 s. The single request at the end shows that it did not ask
  // again.
  EXPECT_TRUE(waitFor([&] { return !run.view().codePending; }, 30s));
  EXPECT_EQ(run.view().settingsError, "Keine Nummer erhalten. Ist der Host mit dem Server verbunden?");
  EXPECT_EQ(actions.codeRequests(), 1u);
}

TEST(Tray, MenuAndTooltipFollowTheState) {
  Actions actions;
  auto ui = newHostUI(actions);
  ASSERT_TRUE(ui);
  Running run(ui);
  waitForTray(run);
  // The length is given because the text contains a zero: 9 characters, the zero and 6 more make
  // 16. The tooltip must stop at the zero and show nothing of what follows.
  ui->ShowStatus(std::string("Verbunden\0geheim", 16));
  ui->ShowUpdate("Update verfügbar", "Version 2.0 & mehr");
  auto v = run.view();
  EXPECT_EQ(base::Narrow16(v.trayTip), "Ambervolta Host – Verbunden\nUpdate verfügbar");
  ASSERT_GE(v.trayMenu.size(), 3u);
  // The view carries the menu's entries as they would be built now, so the text is checked without
  // opening the menu. The tooltip above keeps the single ampersand out, as the detail is not part
  // of it.
  EXPECT_EQ(v.trayMenu[2].text, "Version 2.0 && mehr");
  ui->SessionStarted("s1", "Anna Berg", [] {});
  // While a session runs its notice takes the place of the status, and the update line below it
  // stays.
  EXPECT_EQ(base::Narrow16(run.view().trayTip), "Ambervolta Host – Fernwartung aktiv\nUpdate verfügbar");
  ui->SessionEnded("s1");
}

}  // namespace

namespace {

// With a shell that has a notification area (tests/win/tray-shell.sh runs this
// inside Wine's explorer desktop): the icon shows there, and the shell's own
// clicks on it reach the user interface.
TEST(TrayShell, ClicksFromTheNotificationArea) {
  if (!std::getenv("AV_TRAY_SHELL")) GTEST_SKIP() << "needs the explorer desktop of tests/win/tray-shell.sh";
  Actions actions;
  auto ui = newHostUI(actions);
  ASSERT_TRUE(ui);
  Running run(ui);
  waitForTray(run);
  ui->ShowStatus("Verbunden");
  // Here a missing icon is a failure, unlike in the settings test, because this desktop has a
  // shell that should take it.
  ASSERT_TRUE(run.view().trayShown) << "the shell did not take the icon";
  HWND tray = nullptr;
  ASSERT_TRUE(waitFor([&] { return (tray = FindWindowW(L"Shell_TrayWnd", nullptr)) != nullptr; }))
      << "no taskbar in this desktop";
  RECT r;
  GetWindowRect(tray, &r);
  std::printf("taskbar %ld,%ld-%ld,%ld\n", r.left, r.top, r.right, r.bottom);
  std::this_thread::sleep_for(500ms);
  save(capture(r), "ui_tray_shell.bmp");
  // The only icon sits at the right end of the taskbar.
  const int x = r.right - (r.bottom - r.top) / 2 - 2, y = (r.top + r.bottom) / 2;
  clickAt(x, y);
  ASSERT_TRUE(waitFor([&] { return run.view().settings != nullptr; })) << "a click on the icon must open the settings window";

  // A right click: the menu at the pointer.
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  // The same conversion as in clickAt, repeated because that function presses the left button.
  in[0].mi.dx = (x * 65536 + sw / 2) / sw;
  in[0].mi.dy = (y * 65536 + sh / 2) / sh;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  for (auto& i : in) {
    SendInput(1, &i, sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
  }
  OpenMenu m = waitForMenu();
  ASSERT_NE(m.menu, nullptr) << "a right click on the icon must open the menu";
  // Two fewer than in the menu test: ShowUpdate was not called here, so the two grey lines with
  // summary and detail are absent.
  EXPECT_EQ(GetMenuItemCount(m.menu), 6);  // settings, update now, separator, password, tenant, number
  std::this_thread::sleep_for(300ms);
  RECT all;
  GetWindowRect(GetDesktopWindow(), &all);
  save(capture(all), "ui_tray_shell_menu.bmp");
  // Closes the menu so that the UI thread leaves the menu's loop before run is destroyed and waits
  // for it.
  PostMessageW(m.window, WM_KEYDOWN, VK_ESCAPE, 0);
}

}  // namespace
