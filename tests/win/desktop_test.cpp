// The Windows desktop object under Wine: its worker threads (following the
// input desktop through a stand-in, since Wine has no secure desktop), the
// monitors of the Xvfb screen (one, 1280x800), input that reaches a window of
// this process, the clipboard, the user's folders, and what Close leaves
// behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/text.h"
#include "fake_desk_calls.h"
#include "platform/desktop.h"
#include "platform/win/desktop_monitors.h"
#include "platform/win/desktop_thread.h"
#include "platform/win/input.h"

namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using protocol::Monitor;

std::string errText(const base::Status& st) { return st ? "" : st.error().message(); }
template <typename T>
std::string errText(const base::Result<T>& r) {
  return r ? "" : r.error().message();
}

platform::DesktopPtr newDesktop(platform::Options opts = {}) {
  auto d = platform::NewDesktop(opts);
  EXPECT_TRUE(d) << d.error().message();
  return d ? *d : nullptr;
}

// ---- Monitor order ----

TEST(MonitorOrder, PrimaryFirstThenLeftToRightThenTopToBottom) {
  struct Case {
    const char* name;
    std::vector<Monitor> in;
    std::vector<std::string> want;  // names in index order
  };
  auto mon = [](const char* name, int x, int y, bool primary) {
    return Monitor{.X = x, .Y = y, .Width = 100, .Height = 100, .Primary = primary, .Name = name};
  };
  const Case cases[] = {
      {"primary right of the other", {mon("left", 0, 0, false), mon("main", 1920, 0, true)}, {"main", "left"}},
      {"same left edge", {mon("main", 0, 0, true), mon("low", -100, 500, false), mon("high", -100, -300, false)},
       {"main", "high", "low"}},
      {"no primary", {mon("c", 300, 0, false), mon("a", -50, 0, false), mon("b", 0, 0, false)}, {"a", "b", "c"}},
      {"equal places keep their order", {mon("first", 5, 5, false), mon("second", 5, 5, false)}, {"first", "second"}},
  };
  for (const auto& c : cases) {
    auto mons = c.in;
    platform::sortMonitors(mons);
    std::vector<std::string> got;
    for (size_t i = 0; i < mons.size(); i++) {
      EXPECT_EQ(mons[i].Index, static_cast<int64_t>(i)) << c.name;
      got.push_back(mons[i].Name);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// ---- Input records ----

TEST(InputRecords, AbsolutePointClampsAndSpansTheVirtualScreen) {
  Monitor full;
  full.Width = 1920;
  full.Height = 1080;
  full.Primary = true;
  const platform::VirtualScreen alone{0, 0, 1920, 1080};
  const platform::VirtualScreen withLeft{-1920, 0, 3840, 1080};  // a second monitor left of the primary
  Monitor left = full;
  left.X = -1920;
  left.Primary = false;
  struct Case {
    Monitor mon;
    int x, y;
    platform::VirtualScreen vs;
    platform::AbsolutePoint want;
  };
  const Case cases[] = {
      {full, 0, 0, alone, {0, 0}},
      {full, 1919, 1079, alone, {65535, 65535}},
      {full, -5, 10000, alone, {0, 65535}},  // clamped to (0, 1079)
      {full, 960, 540, alone, {32784, 32797}},
      {full, 0, 0, withLeft, {32776, 0}},  // 1920 * 65535 / 3839, truncated
      {left, 0, 0, withLeft, {0, 0}},
      {left, 5000, 1079, withLeft, {32758, 65535}},  // clamped to the left monitor's last column
  };
  for (const auto& c : cases) {
    auto p = platform::absolutePoint(c.mon, c.x, c.y, c.vs);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, c.want) << "(" << c.x << ", " << c.y << ") on the monitor at " << c.mon.X;
  }
  EXPECT_EQ(errText(platform::absolutePoint(full, 0, 0, {0, 0, 1, 800})), "invalid virtual screen 1x800");
  EXPECT_EQ(errText(platform::absolutePoint(full, 0, 0, {0, 0, 1280, 0})), "invalid virtual screen 1280x0");
}

TEST(InputRecords, ButtonAndKeyFlags) {
  struct Button {
    int button;
    bool down;
    DWORD want;
  };
  for (auto b : {Button{0, true, 0x0002}, Button{0, false, 0x0004}, Button{1, true, 0x0020}, Button{1, false, 0x0040},
                 Button{2, true, 0x0008}, Button{2, false, 0x0010}}) {
    auto f = platform::buttonFlag(b.button, b.down);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, b.want) << "button " << b.button << " down " << b.down;
  }
  EXPECT_EQ(errText(platform::buttonFlag(3, true)), "unknown mouse button 3");
  EXPECT_EQ(errText(platform::buttonFlag(-1, false)), "unknown mouse button -1");

  EXPECT_EQ(platform::keyFlags(false, true), 8u);
  EXPECT_EQ(platform::keyFlags(true, true), 9u);
  EXPECT_EQ(platform::keyFlags(false, false), 10u);
  EXPECT_EQ(platform::keyFlags(true, false), 11u);

  // The virtual key next to the scan code (Wine delivers none otherwise).
  INPUT a = platform::keybdInput(0x1E, false, true);
  EXPECT_EQ(a.type, INPUT_KEYBOARD);
  EXPECT_EQ(a.ki.wScan, 0x1E);
  EXPECT_EQ(a.ki.dwFlags, 8u);
  EXPECT_EQ(a.ki.wVk, 'A');
  INPUT rctrl = platform::keybdInput(0x1D, true, false);
  EXPECT_EQ(rctrl.ki.wScan, 0x1D);
  EXPECT_EQ(rctrl.ki.dwFlags, 11u);
  EXPECT_NE(rctrl.ki.wVk, 0);
}

// ---- Desktop threads ----

TEST(DeskThread, RunsEveryJobOnItsOwnThreadAttachedToTheInputDesktop) {
  platform::deskThread t;
  std::thread::id first, second;
  std::string name;
  base::Result<bool> switched = false, again = true;
  std::string station;
  ASSERT_TRUE(t.doJob([&]() -> base::Status {
    first = std::this_thread::get_id();
    switched = t.sync();
    name = t.name();
    station = t.station();
    return {};
  }));
  ASSERT_TRUE(t.doJob([&]() -> base::Status {
    second = std::this_thread::get_id();
    again = t.sync();
    return {};
  }));
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(first, second);
  // The first sync attaches to the input desktop it opened itself, even when
  // the thread started on one of that name; the second finds it there.
  EXPECT_EQ(name, "Default");
  EXPECT_EQ(station, "WinSta0");
  ASSERT_TRUE(switched) << switched.error().message();
  EXPECT_TRUE(*switched);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(*again);

  EXPECT_EQ(errText(t.doJob([]() -> base::Status { return base::Fail("job error"); })), "job error");
}

TEST(DeskThread, StopFinishesTheRunningJobAndRefusesTheRest) {
  platform::deskThread t;
  std::latch running(1), release(1);
  std::atomic<bool> laterRan = false;
  std::thread busy([&] {
    auto st = t.doJob([&]() -> base::Status {
      running.count_down();
      release.wait();
      return base::Fail("first job done");
    });
    EXPECT_EQ(errText(st), "first job done");
  });
  running.wait();
  // Offered while the thread is busy: waits to be taken, which never happens.
  std::thread waiting([&] {
    auto st = t.doJob([&]() -> base::Status {
      laterRan = true;
      return {};
    });
    EXPECT_EQ(errText(st), "desktop closed");
  });
  // The outcome is the same whether or not the offer came before stop(); the
  // pause only makes it likely that a job really waited in the slot.
  std::this_thread::sleep_for(100ms);
  t.stop();
  release.count_down();
  busy.join();
  waiting.join();
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(errText(t.doJob([]() -> base::Status { return {}; })), "desktop closed");
}

TEST(DeskThread, AJobThatThrowsIsAnErrorForItsCaller) {
  platform::deskThread t;
  struct Case {
    const char* name;
    std::function<base::Status()> job;
    std::string want;
  };
  const Case cases[] = {
      {"out of memory", []() -> base::Status { throw std::bad_alloc(); }, "desktop job: out of memory"},
      {"a library's exception", []() -> base::Status { throw std::length_error("vector too long"); },
       "desktop job: vector too long"},
      {"not an exception class", []() -> base::Status { throw 42; }, "desktop job: unknown exception"},
  };
  std::thread::id worker;
  ASSERT_TRUE(t.doJob([&]() -> base::Status {
    worker = std::this_thread::get_id();
    return {};
  }));
  for (const auto& c : cases) {
    EXPECT_EQ(errText(t.doJob(c.job)), c.want) << c.name;
    // The same thread serves the next job.
    std::thread::id ran;
    EXPECT_TRUE(t.doJob([&]() -> base::Status {
      ran = std::this_thread::get_id();
      return {};
    })) << c.name;
    EXPECT_EQ(ran, worker) << c.name;
  }
}

TEST(DeskThread, FollowsTheInputDesktopHoldingOneHandle) {
  fake::DeskCalls calls;
  struct Step {
    const char* name;
    std::string input;
    int refusals;  // 1: GENERIC_ALL refused, 2: both accesses refused
    bool nameFails, attachFails;
    std::string err;  // how the error starts ("": none)
    bool switched;
    std::string attachedTo;  // the thread's desktop afterwards
    std::vector<std::string> open;  // handles left open
  };
  const Step steps[] = {
      // A service's own desktop is called "Default" too: the start desktop
      // is never taken for the input desktop by its name.
      {"started on a desktop of the same name", "Default", 0, false, false, "", true, "Default", {"Default"}},
      {"now on the input desktop", "Default", 0, false, false, "", false, "Default", {"Default"}},
      {"the lock screen", "Winlogon", 0, false, false, "", true, "Winlogon", {"Winlogon"}},
      {"still locked", "Winlogon", 0, false, false, "", false, "Winlogon", {"Winlogon"}},
      {"the secure desktop is closed to us", "Default", 2, false, false, "OpenInputDesktop: ", false, "Winlogon",
       {"Winlogon"}},
      {"only the lesser access", "Default", 1, false, false, "", true, "Default", {"Default"}},
      {"no name", "Winlogon", 0, true, false, "GetUserObjectInformation: ", false, "Default", {"Default"}},
      {"attaching refused", "Winlogon", 0, false, true, "SetThreadDesktop(Winlogon): ", false, "Default",
       {"Default"}},
  };
  {
    platform::deskThread t(calls);
    std::thread::id worker;
    for (const auto& s : steps) {
      calls.setInput(s.input);
      calls.setOpenRefusals(s.refusals);
      calls.setNameFails(s.nameFails);
      calls.setAttachFails(s.attachFails);
      base::Result<bool> switched = false;
      std::string name;
      ASSERT_TRUE(t.doJob([&]() -> base::Status {
        worker = std::this_thread::get_id();
        switched = t.sync();
        name = t.name();
        return {};
      }));
      if (s.err.empty()) {
        ASSERT_TRUE(switched) << s.name << ": " << switched.error().message();
        EXPECT_EQ(*switched, s.switched) << s.name;
      } else {
        EXPECT_THAT(errText(switched), ::testing::StartsWith(s.err)) << s.name;
      }
      EXPECT_EQ(name, s.attachedTo) << s.name;
      if (s.switched) { EXPECT_EQ(calls.attached(worker), s.attachedTo) << s.name; }
      EXPECT_EQ(calls.openDesktops(), s.open) << s.name;
    }
  }
  // The handle held last closes with the thread; none is closed twice.
  EXPECT_TRUE(calls.openDesktops().empty());
  EXPECT_EQ(calls.badHandles(), 0);
  // Full access first, the lesser one only when that is refused.
  const auto accesses = calls.accesses();
  EXPECT_EQ(std::count(accesses.begin(), accesses.end(), ACCESS_MASK{GENERIC_ALL}), std::ssize(steps));
  EXPECT_EQ(std::count(accesses.begin(), accesses.end(), ACCESS_MASK{MAXIMUM_ALLOWED}), 2);  // steps 5 and 6
}

// A process that a service started may sit in the service's invisible window
// station, where OpenInputDesktop finds the service's "Default": the thread
// moves the process to WinSta0 before it opens the input desktop. Under Wine
// the station is WinSta0 but OpenInputDesktop hands out the thread's own
// (the service's) desktop, which cannot be attached: the desktop of that
// name in the process's station is taken instead.
TEST(DeskThread, OpensTheInputDesktopOfTheInteractiveWindowStation) {
  struct Case {
    const char* name;
    std::string startStation;
    bool openStationFails, inputForeign;
    std::string err;  // how the error starts ("": none)
    std::string stationAfter;
    int openedByName;
  } cases[] = {
      {"already interactive", "WinSta0", false, false, "", "WinSta0", 0},
      {"a service's station", "Service-0x0-3e7$", false, false, "", "WinSta0", 0},
      {"WinSta0 refused", "Service-0x0-3e7$", true, false, "OpenWindowStation(WinSta0): ", "Service-0x0-3e7$", 0},
      {"the thread's own desktop for the input one", "WinSta0", false, true, "", "WinSta0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::DeskCalls calls;
    calls.setStartStation(c.startStation);
    calls.setOpenStationFails(c.openStationFails);
    calls.setInputForeign(c.inputForeign);
    {
      platform::deskThread t(calls);
      base::Result<bool> switched = false, again = true;
      std::string station;
      std::thread::id worker;
      ASSERT_TRUE(t.doJob([&]() -> base::Status {
        worker = std::this_thread::get_id();
        switched = t.sync();
        station = t.station();
        again = t.sync();
        return {};
      }));
      if (c.err.empty()) {
        ASSERT_TRUE(switched) << switched.error().message();
        EXPECT_TRUE(*switched);
        EXPECT_EQ(station, "WinSta0");
        EXPECT_EQ(calls.attached(worker), "Default");
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_FALSE(*again) << "the second sync finds the thread there";
        EXPECT_EQ(calls.openDesktops(), std::vector<std::string>{"Default"}) << "one handle held";
      } else {
        EXPECT_THAT(errText(switched), ::testing::StartsWith(c.err));
        EXPECT_EQ(calls.attached(worker), "") << "attached without the interactive station";
      }
      EXPECT_EQ(calls.processStation(), c.stationAfter);
      EXPECT_EQ(calls.foreignOpens(), 0) << "an input desktop opened in a service's station";
      EXPECT_EQ(calls.openedByName(), c.openedByName);
    }
    EXPECT_TRUE(calls.openDesktops().empty());
    EXPECT_EQ(calls.badHandles(), 0);
  }
}

TEST(DeskThread, InputDesktopHasAName) {
  auto desk = platform::openInputDesktop();
  ASSERT_TRUE(desk) << desk.error().message();
  auto name = platform::desktopName(desk->get());
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "Default");
}

// ---- The desktop object ----

TEST(Desktop, ListsTheOneScreenOfTheDisplay) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  auto mons = d->Monitors();
  ASSERT_TRUE(mons) << mons.error().message();
  ASSERT_EQ(mons->size(), 1u);
  const Monitor& m = (*mons)[0];
  EXPECT_EQ(m.Index, 0);
  EXPECT_TRUE(m.Primary);
  EXPECT_EQ(m.X, 0);
  EXPECT_EQ(m.Y, 0);
  EXPECT_EQ(m.Width, 1280);
  EXPECT_EQ(m.Height, 800);
  EXPECT_THAT(m.Name, ::testing::StartsWith("\\\\.\\DISPLAY"));
}

TEST(Desktop, UnknownMonitorsAndButtonsSendNothing) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  EXPECT_EQ(errText(d->MouseMove(5, 10, 10)), "monitor 5 does not exist");
  EXPECT_EQ(errText(d->MouseMove(1, 10, 10)), "monitor 1 does not exist");
  EXPECT_EQ(errText(d->MouseMove(-1, 10, 10)), "monitor -1 does not exist");
  EXPECT_EQ(errText(d->MouseButton(3, true)), "unknown mouse button 3");
}

TEST(Desktop, SecureAttentionOnlyInHostModeWithADelegate) {
  int calls = 0;
  auto sas = [&]() -> base::Status {
    calls++;
    return base::Fail("pipe is down");
  };
  struct Case {
    bool host;
    bool withSAS;
    std::string want;
    int calls;
  };
  const Case cases[] = {
      {false, true, "not supported on this platform", 0},
      {true, false, "not supported on this platform", 0},
      {true, true, "pipe is down", 1},
  };
  for (const auto& c : cases) {
    calls = 0;
    platform::Options opts;
    opts.HostMode = c.host;
    if (c.withSAS) opts.SAS = sas;
    auto d = newDesktop(opts);
    ASSERT_TRUE(d);
    EXPECT_EQ(errText(d->SecureAttention()), c.want) << "host " << c.host << " sas " << c.withSAS;
    EXPECT_EQ(calls, c.calls) << "host " << c.host << " sas " << c.withSAS;
  }
}

TEST(Desktop, ClosedDesktopRefusesWork) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Close());
  EXPECT_EQ(errText(d->MouseMove(0, 10, 10)), "desktop closed");
  EXPECT_EQ(errText(d->MouseButton(0, true)), "desktop closed");
  EXPECT_EQ(errText(d->MouseWheel(0, 120)), "desktop closed");
  EXPECT_EQ(errText(d->Key(0x1E, false, true)), "desktop closed");
  EXPECT_EQ(errText(d->ClipboardText()), "desktop closed");
  EXPECT_EQ(errText(d->SetClipboardText("x")), "desktop closed");
  EXPECT_EQ(errText(d->Capture(0)), "desktop closed");
  EXPECT_TRUE(d->Close());
}

TEST(Desktop, OffersDisplayAndLockScreenButNoLockScreenOutsideHostMode) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  EXPECT_NE(dynamic_cast<platform::DisplayCapturer*>(d.get()), nullptr);
  auto* lock = dynamic_cast<platform::LockScreenDetector*>(d.get());
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->LockScreenVisible());
  // Host mode on the user's own desktop: not locked either.
  platform::Options host;
  host.HostMode = true;
  auto h = newDesktop(host);
  ASSERT_TRUE(h);
  EXPECT_FALSE(dynamic_cast<platform::LockScreenDetector*>(h.get())->LockScreenVisible());
}

// ---- Input reaching a window ----

struct Msg {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

// A borderless top-level window over the whole screen, with the messages it
// received. Its messages are pumped on a thread of its own.
class TargetWindow {
 public:
  TargetWindow() {
    std::latch ready(1);
    thread_ = std::jthread([this, &ready] { run(ready); });
    ready.wait();
  }
  ~TargetWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  }

  HWND hwnd() const { return hwnd_; }
  void clear() {
    std::lock_guard lock(mu_);
    msgs_.clear();
  }
  // Waits until a message matches; false if none came within a few seconds.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& m : msgs_)
        if (pred(m)) return true;
      return false;
    });
  }
  std::vector<Msg> messages() {
    std::lock_guard lock(mu_);
    return msgs_;
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TargetWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_MBUTTONDOWN:
      case WM_MBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP:
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL:
      case WM_KEYDOWN:
      case WM_KEYUP:
        if (self) {
          std::lock_guard lock(self->mu_);
          self->msgs_.push_back({msg, wp, lp});
          self->cv_.notify_all();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void run(std::latch& ready) {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DesktopTestTarget";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"target", WS_POPUP | WS_VISIBLE, 0, 0,
                            GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                            wc.hInstance, nullptr);
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      SetForegroundWindow(hwnd_);
      SetFocus(hwnd_);
    }
    ready.count_down();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (hwnd_) DestroyWindow(hwnd_);
  }

  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Msg> msgs_;
  std::jthread thread_;
};

class Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = new TargetWindow(); }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(window_->hwnd(), nullptr);
    desk_ = newDesktop();
    ASSERT_TRUE(desk_);
    window_->clear();
  }
  void TearDown() override {
    if (desk_) desk_->Close();
  }

  static TargetWindow* window_;
  platform::DesktopPtr desk_;
};
TargetWindow* Injection::window_ = nullptr;

// Wine maps absolute positions back by truncating 65536ths, which puts a few
// columns near the left edge (1 to 16 of 1280) one pixel short; the points
// here avoid them.
TEST_F(Injection, MovesArriveAtTheClientPosition) {
  struct Case {
    int x, y;    // asked for
    int wx, wy;  // where the window sees it
  };
  for (auto c : {Case{100, 200, 100, 200}, Case{640, 400, 640, 400}, Case{1279, 799, 1279, 799},
                 Case{-5, 10000, 0, 799}, Case{25, 7, 25, 7}}) {
    window_->clear();
    ASSERT_TRUE(desk_->MouseMove(0, c.x, c.y)) << c.x << "," << c.y;
    EXPECT_TRUE(window_->waitFor([&](const Msg& m) {
      return m.msg == WM_MOUSEMOVE && GET_X_LPARAM(m.lp) == c.wx && GET_Y_LPARAM(m.lp) == c.wy;
    })) << "no WM_MOUSEMOVE at " << c.wx << "," << c.wy;
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, c.wx);
    EXPECT_EQ(p.y, c.wy);
  }
}

TEST_F(Injection, ButtonsPressAndReleaseWhereThePointerIs) {
  ASSERT_TRUE(desk_->MouseMove(0, 300, 150));
  ASSERT_TRUE(window_->waitFor([](const Msg& m) { return m.msg == WM_MOUSEMOVE && GET_X_LPARAM(m.lp) == 300; }));
  struct Case {
    int button;
    UINT down, up;
  };
  for (auto c : {Case{0, WM_LBUTTONDOWN, WM_LBUTTONUP}, Case{1, WM_MBUTTONDOWN, WM_MBUTTONUP},
                 Case{2, WM_RBUTTONDOWN, WM_RBUTTONUP}}) {
    ASSERT_TRUE(desk_->MouseButton(c.button, true));
    ASSERT_TRUE(desk_->MouseButton(c.button, false));
    auto at = [](UINT which) {
      return [which](const Msg& m) {
        return m.msg == which && GET_X_LPARAM(m.lp) == 300 && GET_Y_LPARAM(m.lp) == 150;
      };
    };
    EXPECT_TRUE(window_->waitFor(at(c.down))) << "button " << c.button << " down";
    EXPECT_TRUE(window_->waitFor(at(c.up))) << "button " << c.button << " up";
  }
}

TEST_F(Injection, WheelsTurnVerticalFirst) {
  ASSERT_TRUE(desk_->MouseMove(0, 500, 500));
  ASSERT_TRUE(desk_->MouseWheel(120, -240));
  ASSERT_TRUE(window_->waitFor([](const Msg& m) { return m.msg == WM_MOUSEHWHEEL; }));
  ASSERT_TRUE(desk_->MouseWheel(0, 0));  // sends nothing
  ASSERT_TRUE(desk_->MouseWheel(0, 360));
  ASSERT_TRUE(window_->waitFor(
      [](const Msg& m) { return m.msg == WM_MOUSEWHEEL && GET_WHEEL_DELTA_WPARAM(m.wp) == 360; }));

  std::vector<std::pair<UINT, int>> wheels;
  for (const auto& m : window_->messages())
    if (m.msg == WM_MOUSEWHEEL || m.msg == WM_MOUSEHWHEEL) wheels.push_back({m.msg, GET_WHEEL_DELTA_WPARAM(m.wp)});
  const std::vector<std::pair<UINT, int>> want = {
      {WM_MOUSEWHEEL, -240}, {WM_MOUSEHWHEEL, 120}, {WM_MOUSEWHEEL, 360}};
  EXPECT_EQ(wheels, want);
}

TEST_F(Injection, KeysCarryScanCodeAndExtendedFlag) {
  struct Case {
    uint16_t scan;
    bool extended;
    WPARAM vk;
  };
  for (auto c : {Case{0x1E, false, 'A'}, Case{0x4B, true, VK_LEFT}, Case{0x1D, true, VK_CONTROL}}) {
    window_->clear();
    ASSERT_TRUE(desk_->Key(c.scan, c.extended, true));
    ASSERT_TRUE(desk_->Key(c.scan, c.extended, false));
    auto key = [&](UINT which) {
      return [&, which](const Msg& m) {
        return m.msg == which && ((m.lp >> 16) & 0xFF) == c.scan && (((m.lp >> 24) & 1) != 0) == c.extended;
      };
    };
    EXPECT_TRUE(window_->waitFor(key(WM_KEYDOWN))) << "scan " << c.scan << " down";
    EXPECT_TRUE(window_->waitFor(key(WM_KEYUP))) << "scan " << c.scan << " up";
    for (const auto& m : window_->messages()) {
      if (m.msg != WM_KEYDOWN) continue;
      EXPECT_EQ(m.wp, c.vk) << "scan " << c.scan;
    }
  }
}

// ---- Clipboard ----

TEST(Clipboard, TextRoundTripChangesTheSequence) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  uint32_t before = d->ClipboardSequence();
  ASSERT_TRUE(d->SetClipboardText("Grüße aus dem Büro\r\nZeile 2"));
  EXPECT_NE(d->ClipboardSequence(), before);
  auto text = d->ClipboardText();
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "Grüße aus dem Büro\r\nZeile 2");
  EXPECT_EQ(errText(d->SetClipboardText(std::string("a\0b", 3))), "text contains a zero character");
  // Files replace the text; there is no text any more.
  ASSERT_TRUE(d->SetClipboardFiles({"C:\\a.txt"}));
  auto none = d->ClipboardText();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");
}

TEST(Clipboard, FileListRoundTrip) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  const std::vector<std::string> files = {"C:\\users\\Bericht März.docx", "D:\\daten\\b.bin"};
  ASSERT_TRUE(d->SetClipboardFiles(files));
  auto got = d->ClipboardFiles();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, files);
  EXPECT_EQ(errText(d->SetClipboardFiles({})), "no files");

  // The copy marker that Explorer looks at.
  ASSERT_TRUE(OpenClipboard(nullptr));
  UINT fmt = RegisterClipboardFormatW(L"Preferred DropEffect");
  HANDLE h = GetClipboardData(fmt);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(*static_cast<const DWORD*>(GlobalLock(h)), 1u);
  GlobalUnlock(h);
  CloseClipboard();

  ASSERT_TRUE(d->SetClipboardText("nur Text"));
  auto empty = d->ClipboardFiles();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Clipboard, HeldByAnotherWindowIsInUse) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  HWND holder = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(OpenClipboard(holder));
  auto text = d->ClipboardText();
  auto set = d->SetClipboardText("nicht jetzt");
  CloseClipboard();
  DestroyWindow(holder);
  EXPECT_EQ(errText(text), "clipboard is in use by another application");
  EXPECT_EQ(errText(set), "clipboard is in use by another application");
  auto after = d->ClipboardText();
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_NE(*after, "nicht jetzt");
}

// ---- The user's context ----

TEST(UserContext, FoldersExistAndBelongToTheUser) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  auto in = d->IncomingDir();
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_THAT(*in, EndsWith("\\Desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(base::PathOf(*in)));

  auto clip = d->ClipboardDir();
  ASSERT_TRUE(clip) << clip.error().message();
  EXPECT_THAT(*clip, EndsWith("\\AppData\\Local\\Ambervolta\\Zwischenablage"));
  EXPECT_TRUE(std::filesystem::is_directory(base::PathOf(*clip)));

  auto roots = d->Roots();
  ASSERT_TRUE(roots) << roots.error().message();
  std::vector<std::string> names;
  for (const auto& e : *roots) {
    EXPECT_TRUE(e.Dir) << e.Name;
    names.push_back(e.Name);
  }
  EXPECT_THAT(names, ::testing::Contains("C:\\"));
  ASSERT_GE(names.size(), 3u);
  // The user's folders come last, in this order.
  EXPECT_EQ(names[names.size() - 3], *in);
  EXPECT_THAT(names[names.size() - 2], EndsWith("\\Documents"));
  EXPECT_THAT(names[names.size() - 1], EndsWith("\\Downloads"));
}

TEST(UserContext, UserNameAndRunAsUserOutsideHostMode) {
  auto d = newDesktop();
  ASSERT_TRUE(d);
  wchar_t user[256];
  DWORD n = 256;
  ASSERT_TRUE(GetUserNameW(user, &n));
  std::string account = "\\";
  account += base::Narrow(user);
  EXPECT_THAT(d->UserName(), EndsWith(account));

  std::thread::id ranOn;
  auto st = d->RunAsUser([&]() -> base::Status {
    ranOn = std::this_thread::get_id();
    return base::Fail("work failed");
  });
  EXPECT_EQ(errText(st), "work failed");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
