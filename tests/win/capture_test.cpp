// Screen capture under Wine: a window of this test with known colours at a
// known place is captured through the desktop object and through the capture
// state itself; the pointer is a cursor of the test (a green square with its
// hot spot at (4, 4)). Wine has no desktop duplication, so real pictures
// come from GDI and the duplication's fallback and pause can be watched; a
// stand-in behind the duplication's interface plays a machine where it works,
// and one behind the desktop calls plays switches to the secure desktop. The
// TwoMonitors cases run on the two-monitor display of two-monitors.sh.
// One capture is written to $AV_CAPTURE_SHOTS (default: the working folder)
// as capture_gdi.bmp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bmp.h"
#include "fake_desk_calls.h"
#include "fake_dxgi.h"
#include "platform/desktop.h"
#include "platform/win/capture_com.h"
#include "platform/win/capture_dib.h"
#include "platform/win/capture_state.h"
#include "platform/win/desktop.h"
#include "platform/win/desktop_monitors.h"

namespace {

using namespace std::chrono_literals;
using platform::captureState;
using platform::Image;
using platform::frameKey;
using platform::rectKey;
using ::testing::StartsWith;

constexpr rectKey screenRect{0, 0, 1280, 800};
constexpr rectKey windowRect{100, 100, 200, 100};
// The checker inside the window: 4 × 4 cells of 10 × 10 pixels, blue where
// column + row is even, white elsewhere, at window pixels (150..189, 20..59).
constexpr int checkerX = 150, checkerY = 20, cell = 10, cells = 4;
constexpr POINT pointerAt{130, 140};  // over the red part of the window
constexpr int hotX = 4, hotY = 4, cursorSize = 16;

struct RGBA {
  uint8_t r, g, b, a;
  bool operator==(const RGBA&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RGBA& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
constexpr RGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255}, green{0, 255, 0, 255};

RGBA at(const Image& img, int x, int y) {
  const uint8_t* p = &img.Pix[static_cast<size_t>(y) * img.Stride + static_cast<size_t>(x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

RGBA checkerColour(int col, int row) { return (col + row) % 2 == 0 ? blue : white; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

COLORREF screenPixel(int x, int y) {
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

// A 16 × 16 opaque green cursor with its hot spot at (4, 4).
HCURSOR greenCursor() {
  std::vector<uint32_t> px(cursorSize * cursorSize, 0xFF00FF00);
  std::vector<uint8_t> mask(cursorSize * cursorSize / 8, 0);  // AND mask 0: all opaque
  ICONINFO ii{};
  ii.fIcon = FALSE;
  ii.xHotspot = hotX;
  ii.yHotspot = hotY;
  ii.hbmMask = CreateBitmap(cursorSize, cursorSize, 1, 1, mask.data());
  ii.hbmColor = CreateBitmap(cursorSize, cursorSize, 1, 32, px.data());
  HCURSOR c = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  return c;
}

// A borderless topmost window at rect (virtual-screen pixels): red, with the
// checker, or all of one colour after fill(). Shows the green cursor. Pumped
// on its own thread.
class TestWindow {
 public:
  explicit TestWindow(rectKey rect = windowRect) : rect_(rect) {
    cursor_ = greenCursor();
    std::latch ready(1);
    thread_ = std::jthread([this, &ready] { run(ready); });
    ready.wait();
  }
  ~TestWindow() { PostThreadMessageW(threadId_, WM_QUIT, 0, 0); }

  HWND hwnd() const { return hwnd_; }
  HCURSOR cursor() const { return cursor_; }

  // All of one colour (CLR_INVALID: the red picture with the checker again);
  // waits until the screen shows it.
  bool fill(COLORREF c) {
    fill_ = c;
    InvalidateRect(hwnd_, nullptr, TRUE);
    COLORREF want = c == CLR_INVALID ? RGB(255, 0, 0) : c;
    return waitFor([&] { return screenPixel(rect_.x + 5, rect_.y + 5) == want; });
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_SETCURSOR:
        SetCursor(self->cursor_);
        return TRUE;
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void paint(HDC dc) {
    auto box = [dc](int x, int y, int w, int h, COLORREF c) {
      RECT r{x, y, x + w, y + h};
      HBRUSH b = CreateSolidBrush(c);
      FillRect(dc, &r, b);
      DeleteObject(b);
    };
    COLORREF f = fill_;
    if (f != CLR_INVALID) {
      box(0, 0, rect_.w, rect_.h, f);
      return;
    }
    box(0, 0, rect_.w, rect_.h, RGB(255, 0, 0));
    for (int row = 0; row < cells; row++)
      for (int col = 0; col < cells; col++)
        box(checkerX + col * cell, checkerY + row * cell, cell, cell,
            (col + row) % 2 == 0 ? RGB(0, 0, 255) : RGB(255, 255, 255));
  }

  void run(std::latch& ready) {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CaptureTestWindow";
    wc.hCursor = cursor_;
    RegisterClassW(&wc);  // fails harmlessly for a second window: the class is there
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"capture", WS_POPUP, rect_.x, rect_.y, rect_.w, rect_.h,
                            nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ShowWindow(hwnd_, SW_SHOW);
      UpdateWindow(hwnd_);
      SetForegroundWindow(hwnd_);
    }
    ready.count_down();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (hwnd_) DestroyWindow(hwnd_);
  }

  const rectKey rect_;
  HWND hwnd_ = nullptr;
  HCURSOR cursor_ = nullptr;
  DWORD threadId_ = 0;
  std::atomic<COLORREF> fill_ = CLR_INVALID;
  std::jthread thread_;
};

// A 24-bit BMP of img (converted to PNG outside).
void saveBMP(const Image& img, const std::string& name) {
  bool ok = writeBMP("AV_CAPTURE_SHOTS", name, img.Width, img.Height, [&](int x, int y) {
    RGBA c = at(img, x, y);
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
  });
  EXPECT_TRUE(ok) << name;
}

template <typename T>
std::string errText(const base::Result<T>& r) {
  return r ? "" : r.error().message();
}

// ---- Helpers without a screen ----

TEST(ConvertBGRA, SwapsRedAndBlueSetsAlphaAndSkipsRowPadding) {
  // Two rows of two pixels, 12 bytes apart: the last 4 bytes of each row are
  // padding that must not show up anywhere.
  const uint8_t src[] = {
      0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0x00, 0x7F, 0xEE, 0xEE, 0xEE, 0xEE,
      0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  Image img = platform::newPicture(2, 2);
  platform::convertBGRA(img, src, 12);
  EXPECT_EQ(img.Stride, 8);
  EXPECT_EQ(at(img, 0, 0), (RGBA{0x30, 0x20, 0x10, 255}));
  EXPECT_EQ(at(img, 1, 0), (RGBA{0x00, 0x00, 0xFF, 255}));
  EXPECT_EQ(at(img, 0, 1), (RGBA{0xFF, 0x00, 0x00, 255}));
  EXPECT_EQ(at(img, 1, 1), (RGBA{0x03, 0x02, 0x01, 255}));
}

TEST(HresultError, TextAndWhatItMatches) {
  struct Case {
    uint32_t hr;
    std::string text;
    bool deviceLost;
  };
  const Case cases[] = {
      {0x80004001, "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001", false},
      {0x887A0005, "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0005", true},  // device removed
      {0x887A0007, "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0007", true},  // device reset
      {0x887A0026, "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0026", false},
      {0x00000001, "IDXGIOutput1::DuplicateOutput: HRESULT 0x00000001", false},
  };
  for (const auto& c : cases) {
    base::Error err = platform::hresultError("IDXGIOutput1::DuplicateOutput", c.hr);
    EXPECT_EQ(err.message(), c.text);
    EXPECT_EQ(base::Is(err, platform::ErrDeviceLost), c.deviceLost) << c.text;
    // Still recognisable after wrapping.
    EXPECT_EQ(base::Is(base::Wrap("capture", err), platform::ErrDeviceLost), c.deviceLost) << c.text;
  }
  base::Error lost = platform::hresultError("AcquireNextFrame", 0x887A0026);
  EXPECT_TRUE(base::Is(base::Wrap("grab", lost), platform::hresultCode(0x887A0026)));
  EXPECT_FALSE(base::Is(lost, platform::hresultCode(0x887A0001)));
}

// An object with the IUnknown method table that records which slot ran.
struct FakeUnknown {
  struct Table {
    HRESULT(STDMETHODCALLTYPE* query)(FakeUnknown*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* addRef)(FakeUnknown*);
    ULONG(STDMETHODCALLTYPE* release)(FakeUnknown*);
  };
  static HRESULT STDMETHODCALLTYPE query(FakeUnknown* self, REFIID, void** out) {
    *out = self;
    self->calls.push_back("QueryInterface");
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(FakeUnknown* self) {
    self->calls.push_back("AddRef");
    return ++self->refs;
  }
  static ULONG STDMETHODCALLTYPE release(FakeUnknown* self) {
    self->calls.push_back("Release");
    return --self->refs;
  }
  static constexpr Table table{query, addRef, release};
  const Table* vtbl = &table;  // first member, where COM puts the table
  ULONG refs = 1;
  std::vector<std::string> calls;
};

TEST(ComSlots, CallsBySlotAndReleasesOnce) {
  FakeUnknown obj;
  const GUID iid{};
  void* out = nullptr;
  EXPECT_EQ(platform::comCall(&obj, 0, &iid, &out), S_OK);
  EXPECT_EQ(out, &obj);
  EXPECT_EQ(platform::comCall<ULONG>(&obj, 1), 2u);

  FakeUnknown* p = &obj;
  platform::comRelease(p);
  EXPECT_EQ(p, nullptr);
  platform::comRelease(p);  // nothing left to release
  { platform::comRef<FakeUnknown> ref(&obj); }
  EXPECT_EQ(obj.refs, 0u);
  EXPECT_EQ(obj.calls, (std::vector<std::string>{"QueryInterface", "AddRef", "Release", "Release"}));
}

TEST(LayoutText, EveryFieldOfEveryMonitorCounts) {
  const std::vector<protocol::Monitor> base = {
      {.Index = 0, .X = 0, .Y = 0, .Width = 1280, .Height = 800, .Primary = true, .Name = "\\\\.\\DISPLAY1"},
      {.Index = 1, .X = 1280, .Y = 0, .Width = 1024, .Height = 768, .Primary = false, .Name = "\\\\.\\DISPLAY2"},
  };
  const std::string text = platform::layoutText(base);
  EXPECT_EQ(platform::layoutText(base), text);
  const std::vector<std::function<void(protocol::Monitor&)>> changes = {
      [](auto& m) { m.Index = 7; },
      [](auto& m) { m.X = -1; },
      [](auto& m) { m.Y = 1; },
      [](auto& m) { m.Width = 1025; },
      [](auto& m) { m.Height = 769; },
      [](auto& m) { m.Primary = !m.Primary; },
      [](auto& m) { m.Name = "\\\\.\\DISPLAY9"; },
  };
  for (size_t which = 0; which < base.size(); which++) {
    for (size_t i = 0; i < changes.size(); i++) {
      auto mons = base;
      changes[i](mons[which]);
      EXPECT_NE(platform::layoutText(mons), text) << "monitor " << which << " change " << i;
    }
  }
  EXPECT_NE(platform::layoutText({base[0]}), text);
}

// ---- Capturing the screen ----

class Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new TestWindow();
    SetCursorPos(pointerAt.x, pointerAt.y);
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(window_->hwnd(), nullptr);
    ASSERT_TRUE(window_->fill(CLR_INVALID)) << "the test window does not show";
  }

  // Waits until the pointer is the test's cursor at pointerAt.
  static bool pointerReady() {
    SetCursorPos(pointerAt.x, pointerAt.y);
    return waitFor([] {
      CURSORINFO ci{};
      ci.cbSize = sizeof ci;
      return GetCursorInfo(&ci) && ci.hCursor == window_->cursor() && (ci.flags & CURSOR_SHOWING) &&
             ci.ptScreenPos.x == pointerAt.x && ci.ptScreenPos.y == pointerAt.y;
    });
  }

  // The window's pixels: red, the checker in it.
  static void expectWindow(const Image& img, int ox, int oy) {
    for (int y = 0; y < windowRect.h; y++)
      for (int x = 0; x < windowRect.w; x++) {
        int col = (x - checkerX) / cell, row = (y - checkerY) / cell;
        bool inChecker = x >= checkerX && y >= checkerY && col < cells && row < cells;
        RGBA want = inChecker ? checkerColour(col, row) : red;
        ASSERT_EQ(at(img, ox + x, oy + y), want) << "window pixel " << x << "," << y;
      }
  }

  static TestWindow* window_;
};
TestWindow* Capture::window_ = nullptr;

TEST_F(Capture, MonitorZeroThroughTheDesktop) {
  auto d = platform::NewDesktop({});
  ASSERT_TRUE(d) << d.error().message();
  auto img = (*d)->Capture(0);
  ASSERT_TRUE(img) << img.error().message();
  const Image& first = **img;
  EXPECT_EQ(first.Width, 1280);
  EXPECT_EQ(first.Height, 800);
  EXPECT_EQ(first.Stride, 1280 * 4);
  ASSERT_EQ(first.Pix.size(), size_t{1280} * 800 * 4);
  expectWindow(first, windowRect.x, windowRect.y);
  for (size_t i = 3; i < first.Pix.size(); i += 4) ASSERT_EQ(first.Pix[i], 255) << "alpha at byte " << i;
  const uint8_t* pix = first.Pix.data();

  // A new picture shows what the screen shows now, in the same picture: the
  // desktop lends its own instead of copying it.
  ASSERT_TRUE(window_->fill(RGB(0, 0, 255)));
  auto again = (*d)->Capture(0);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *img);
  EXPECT_EQ((*again)->Pix.data(), pix);
  EXPECT_EQ(at(**again, windowRect.x + 10, windowRect.y + 10), blue);

  EXPECT_EQ(errText((*d)->Capture(1)), "monitor 1 does not exist");
  EXPECT_EQ(errText((*d)->Capture(-1)), "monitor -1 does not exist");
  (*d)->Close();
  EXPECT_EQ(errText((*d)->Capture(0)), "desktop closed");
}

TEST_F(Capture, PointerOnlyWhenAskedFor) {
  ASSERT_TRUE(pointerReady()) << "the pointer does not show the test cursor";
  auto d = platform::NewDesktop({});
  ASSERT_TRUE(d) << d.error().message();
  auto* dc = dynamic_cast<platform::DisplayCapturer*>(d->get());
  ASSERT_NE(dc, nullptr);
  auto without = dc->CaptureDisplay(0, {.Cursor = false});
  auto with = dc->CaptureDisplay(0, {.Cursor = true});
  ASSERT_TRUE(without) << without.error().message();
  ASSERT_TRUE(with) << with.error().message();

  // The cursor image covers 16 × 16 pixels from the pointer minus its hot spot.
  const int x0 = pointerAt.x - hotX, y0 = pointerAt.y - hotY;
  for (int y = y0 - 1; y <= y0 + cursorSize; y++)
    for (int x = x0 - 1; x <= x0 + cursorSize; x++) {
      bool covered = x >= x0 && x < x0 + cursorSize && y >= y0 && y < y0 + cursorSize;
      ASSERT_EQ(at(**with, x, y), covered ? green : red) << "with pointer at " << x << "," << y;
      ASSERT_EQ(at(**without, x, y), red) << "without pointer at " << x << "," << y;
    }
  // Nothing else differs.
  int differing = 0;
  for (int y = 0; y < 800; y++)
    for (int x = 0; x < 1280; x++) differing += at(**with, x, y) != at(**without, x, y);
  EXPECT_EQ(differing, cursorSize * cursorSize);

  auto shot = dc->CaptureDisplay(0, {.Cursor = true});
  ASSERT_TRUE(shot) << shot.error().message();
  saveBMP(**shot, "capture_gdi.bmp");
  (*d)->Close();
}

TEST_F(Capture, OverlayOnAPictureMatchesTheOneDrawnByGDI) {
  ASSERT_TRUE(pointerReady()) << "the pointer does not show the test cursor";
  captureState cs;
  auto plain = cs.captureGDI(screenRect, false);
  ASSERT_TRUE(plain) << plain.error().message();
  Image overlaid = **plain;
  cs.cursor.drawOnImage(overlaid, 0, 0);
  auto drawn = cs.captureGDI(screenRect, true);
  ASSERT_TRUE(drawn) << drawn.error().message();
  EXPECT_TRUE(overlaid.Pix == (*drawn)->Pix) << "drawOnImage and drawOnDC differ";

  // Origins that put the cursor (at 126..141, 136..151) partly or wholly
  // outside a small picture.
  struct Case {
    int ox, oy;
    int gx0, gy0, gx1, gy1;  // green area in the picture; empty when gx0 == gx1
  };
  const Case cases[] = {
      {120, 130, 6, 6, 20, 20},  // the picture ends inside the cursor
      {130, 140, 0, 0, 12, 12},  // the cursor starts left of and above the picture
      {126, 136, 0, 0, 16, 16},  // exactly at the origin
      {200, 140, 0, 0, 0, 0},    // the cursor ends left of the picture
      {100, 100, 0, 0, 0, 0},    // right of it
  };
  for (const auto& c : cases) {
    Image small = platform::newPicture(20, 20);
    std::fill(small.Pix.begin(), small.Pix.end(), uint8_t{0x40});
    cs.cursor.drawOnImage(small, c.ox, c.oy);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) {
        bool inGreen = x >= c.gx0 && x < c.gx1 && y >= c.gy0 && y < c.gy1;
        ASSERT_EQ(at(small, x, y), inGreen ? green : (RGBA{0x40, 0x40, 0x40, 0x40}))
            << "origin " << c.ox << "," << c.oy << " pixel " << x << "," << y;
      }
  }
}

TEST(CursorShape, SizeAndHotSpot) {
  // Monochrome: one 32 × 64 bitmap holding the AND and the XOR mask.
  std::vector<uint8_t> andMask(32 * 32 / 8, 0xFF), xorMask(32 * 32 / 8, 0x00);
  HCURSOR mono = CreateCursor(GetModuleHandleW(nullptr), 3, 5, 32, 32, andMask.data(), xorMask.data());
  ASSERT_NE(mono, nullptr);
  HCURSOR colour = greenCursor();
  ASSERT_NE(colour, nullptr);
  struct Case {
    const char* name;
    HCURSOR h;
    int hotX, hotY, width, height;
  };
  for (const auto& c : {Case{"monochrome", mono, 3, 5, 32, 32}, Case{"colour", colour, hotX, hotY, 16, 16}}) {
    platform::cursorOverlay o;
    ASSERT_TRUE(o.refresh(c.h)) << c.name;
    EXPECT_EQ(o.handle, c.h) << c.name;
    EXPECT_EQ(o.hotX, c.hotX) << c.name;
    EXPECT_EQ(o.hotY, c.hotY) << c.name;
    EXPECT_EQ(o.width, c.width) << c.name;
    EXPECT_EQ(o.height, c.height) << c.name;
  }
  DestroyCursor(mono);
  DestroyCursor(colour);
}

TEST_F(Capture, RectangleOfTheWindowAlone) {
  captureState cs;
  auto img = cs.captureGDI(windowRect, false);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ((*img)->Width, windowRect.w);
  EXPECT_EQ((*img)->Height, windowRect.h);
  expectWindow(**img, 0, 0);
  EXPECT_EQ(errText(cs.captureGDI({0, 0, 0, 800}, false)), "empty monitor rectangle");
  EXPECT_EQ(errText(cs.captureGDI({0, 0, 1280, -1}, false)), "empty monitor rectangle");
}

TEST_F(Capture, PicturesAndCapturersAreReused) {
  captureState cs;
  auto first = cs.capture(screenRect, false);
  ASSERT_TRUE(first) << first.error().message();
  const uint8_t* pix = (*first)->Pix.data();
  HDC dc = cs.gdi.at(screenRect).dib.dc;
  ASSERT_TRUE(window_->fill(RGB(0, 255, 255)));
  auto second = cs.capture(screenRect, false);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ((*second)->Pix.data(), pix);
  EXPECT_EQ(cs.gdi.at(screenRect).dib.dc, dc);
  EXPECT_EQ(at(**second, windowRect.x, windowRect.y), (RGBA{0, 255, 255, 255}));
}

TEST_F(Capture, DuplicationFailsOverToGDIAndPausesTwoSeconds) {
  captureState cs;
  // Without the pointer duplication is never tried.
  ASSERT_TRUE(cs.capture(screenRect, false));
  EXPECT_EQ(cs.dxgi, nullptr);
  EXPECT_TRUE(cs.dxgiRetry.empty());

  // Wine finds the output of the monitor but cannot duplicate it.
  auto dup = cs.captureDXGI(screenRect);
  EXPECT_EQ(errText(dup), "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001");
  ASSERT_NE(cs.dxgi, nullptr);

  using clock = captureState::clock;
  auto before = clock::now();
  auto img = cs.capture(screenRect, true);
  auto after = clock::now();
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(at(**img, windowRect.x + checkerX, windowRect.y + checkerY), blue);  // away from the pointer
  EXPECT_TRUE(cs.valid.contains({screenRect, true}));
  ASSERT_TRUE(cs.dxgiRetry.contains(screenRect));
  auto retry = cs.dxgiRetry.at(screenRect);
  EXPECT_GE(retry, before + 2s);
  EXPECT_LE(retry, after + 2s);
  EXPECT_NE(cs.dxgi, nullptr) << "an unsupported duplication is no reason to drop the device";
  EXPECT_TRUE(cs.dxgi->outs.empty());

  // Within the pause: GDI at once, duplication untouched.
  ASSERT_TRUE(cs.capture(screenRect, true));
  EXPECT_EQ(cs.dxgiRetry.at(screenRect), retry);

  // After it: tried again, and paused again.
  cs.dxgiRetry[screenRect] = clock::now() - 1ms;
  auto again = clock::now();
  ASSERT_TRUE(cs.capture(screenRect, true));
  EXPECT_GE(cs.dxgiRetry.at(screenRect), again + 2s);
}

}  // namespace
namespace platform {
void PrintTo(const frameKey& k, std::ostream* os) {
  *os << k.rect.w << "x" << k.rect.h << "@" << k.rect.x << "," << k.rect.y << (k.cursor ? "+pointer" : "");
}
}  // namespace platform
namespace {

// A monitor list of the given rectangles, the first one primary.
std::vector<protocol::Monitor> monitorsOf(std::initializer_list<rectKey> rects) {
  std::vector<protocol::Monitor> mons;
  for (const rectKey& r : rects) {
    const auto i = static_cast<int64_t>(mons.size());
    mons.push_back({.Index = i, .X = r.x, .Y = r.y, .Width = r.w, .Height = r.h, .Primary = i == 0,
                    .Name = "\\\\.\\DISPLAY" + std::to_string(i + 1)});
  }
  return mons;
}

TEST_F(Capture, FailedCaptureGivesTheLastGoodPicture) {
  captureState cs;
  const auto layout = monitorsOf({screenRect, windowRect});
  auto good = cs.captureFrame(layout, screenRect, false, false);
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_TRUE(window_->fill(RGB(0, 0, 255)));

  // The thread could not follow the input desktop: the last picture as it was.
  auto kept = cs.captureFrame(layout, screenRect, false, true);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, *good);
  expectWindow(**kept, windowRect.x, windowRect.y);
  // ... unless there is none yet: then it captures.
  auto fresh = cs.captureFrame(layout, windowRect, false, true);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(at(**fresh, 10, 10), blue);

  // A capturer without a DIB section makes BitBlt fail.
  cs.gdi.erase(screenRect);
  cs.gdi.emplace(screenRect, platform::gdiCapturer{});
  auto failed = cs.captureFrame(layout, screenRect, false, false);
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(*failed, *good);
  expectWindow(**failed, windowRect.x, windowRect.y);
  // The picture with the pointer never succeeded: the error itself.
  cs.dxgiRetry[screenRect] = captureState::clock::now() + 1h;
  EXPECT_THAT(errText(cs.captureFrame(layout, screenRect, true, false)), StartsWith("BitBlt"));
}

TEST_F(Capture, NewLayoutStartsOverButKeepsPictures) {
  captureState cs;
  const auto a = monitorsOf({screenRect, windowRect});
  ASSERT_TRUE(cs.captureFrame(a, screenRect, true, false));
  ASSERT_TRUE(cs.captureFrame(a, windowRect, false, false));
  EXPECT_EQ(cs.gdi.size(), 2u);
  EXPECT_NE(cs.dxgi, nullptr);
  EXPECT_EQ(cs.dxgiRetry.size(), 1u);

  // Same rectangles, another primary: a new layout.
  auto b = a;
  std::swap(b[0].Primary, b[1].Primary);
  ASSERT_TRUE(cs.captureFrame(b, windowRect, false, false));
  EXPECT_EQ(cs.layout, platform::layoutText(b));
  EXPECT_EQ(cs.gdi.size(), 1u);
  EXPECT_TRUE(cs.gdi.contains(windowRect));
  EXPECT_EQ(cs.dxgi, nullptr);
  EXPECT_TRUE(cs.dxgiRetry.empty());
  EXPECT_EQ(cs.images.size(), 2u);
  EXPECT_TRUE(cs.valid.contains({screenRect, true}));

  cs.release();
  EXPECT_EQ(cs.cursor.handle, nullptr);
  EXPECT_FALSE(cs.cursor.scratch);
  EXPECT_TRUE(cs.gdi.empty());
}

TEST_F(Capture, OnlyPicturesOfRectanglesThatStillExistAreKept) {
  // Resolution changes, a monitor docked and undocked: after each layout the
  // state holds pictures of that layout's rectangles only.
  constexpr rectKey small{0, 0, 640, 480}, right{1280, 0, 200, 100}, left{-200, 0, 200, 100};
  struct Step {
    const char* name;
    std::vector<protocol::Monitor> mons;
  };
  const Step steps[] = {
      {"one monitor", monitorsOf({screenRect})},
      {"a second one docked", monitorsOf({screenRect, right})},
      {"another resolution", monitorsOf({small, right})},
      {"undocked, moved to the left", monitorsOf({small, left})},
      {"back to the start", monitorsOf({screenRect})},
  };
  captureState cs;
  for (const auto& step : steps) {
    std::set<frameKey> want;
    for (const auto& m : step.mons) {
      const rectKey r = platform::rectOf(m);
      for (bool cursor : {false, true}) {
        auto img = cs.captureFrame(step.mons, r, cursor, false);
        ASSERT_TRUE(img) << step.name << ": " << img.error().message();
        EXPECT_EQ((*img)->Width, r.w) << step.name;
        want.insert({r, cursor});
      }
    }
    std::set<frameKey> kept, valid(cs.valid.begin(), cs.valid.end());
    for (const auto& [k, img] : cs.images) kept.insert(k);
    EXPECT_EQ(kept, want) << step.name;
    EXPECT_EQ(valid, want) << step.name;
  }
}

// ---- Desktop duplication and desktop switches, played by stand-ins ----

RECT winRect(rectKey r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }

// Pixels of img that are not c; the pointer that the overlay draws over a
// fresh frame covers a few.
int otherThan(const Image& img, fake::Rgb c) {
  int n = 0;
  for (int y = 0; y < img.Height; y++)
    for (int x = 0; x < img.Width; x++) {
      RGBA p = at(img, x, y);
      n += p != RGBA{c.r, c.g, c.b, 255};
    }
  return n;
}
constexpr int pointerArea = 64 * 64;

TEST(Duplication, ServesTwoMonitorsAtNegativeCoordinates) {
  // The second monitor is left of and above the primary.
  constexpr rectKey mainMon{0, 0, 1280, 800}, leftMon{-1024, -200, 1024, 768};
  fake::Dxgi dx({{winRect(mainMon)}, {winRect(leftMon)}});
  captureState cs(dx.factory());
  const auto mons = monitorsOf({mainMon, leftMon});
  using fake::Next;
  struct Step {
    const char* name;
    int output;
    std::vector<Next> answers;
    uint32_t frame;  // whose colour the picture shows
    int copies, maps, duplications;
  };
  const Step steps[] = {
      {"first frame of the primary", 0, {}, 1, 1, 1, 1},
      {"first frame of the left one", 1, {}, 1, 2, 2, 2},
      {"primary stands still", 0, {Next::Timeout}, 1, 2, 2, 2},
      {"only the pointer moved on the left", 1, {Next::PointerOnly}, 1, 2, 3, 2},
      {"the left one presents again", 1, {}, 2, 3, 4, 2},
      {"the primary lost its duplication once", 0, {Next::AccessLost}, 2, 4, 5, 3},
  };
  const Image* lent[2] = {};
  for (const auto& s : steps) {
    const rectKey r = s.output == 0 ? mainMon : leftMon;
    dx.script(s.output, s.answers);
    auto img = cs.captureFrame(mons, r, true, false);
    ASSERT_TRUE(img) << s.name << ": " << img.error().message();
    EXPECT_EQ((*img)->Width, r.w) << s.name;
    EXPECT_EQ((*img)->Height, r.h) << s.name;
    // Only the primary can have the pointer on it.
    EXPECT_LE(otherThan(**img, fake::colourOf(s.output, s.frame)), s.output == 0 ? pointerArea : 0) << s.name;
    EXPECT_EQ(dx.copies, s.copies) << s.name;
    EXPECT_EQ(dx.maps, s.maps) << s.name;
    EXPECT_EQ(dx.duplications, s.duplications) << s.name;
    if (lent[s.output]) { EXPECT_EQ(*img, lent[s.output]) << s.name << ": the picture of the key is reused"; }
    lent[s.output] = *img;
  }
  EXPECT_EQ(dx.devicesMade, 1);
  EXPECT_EQ(dx.unbalanced, 0);
  EXPECT_TRUE(cs.gdi.empty()) << "GDI was used";
  EXPECT_TRUE(cs.dxgiRetry.empty());
  cs.reset();
  EXPECT_EQ(dx.devicesLive, 0);
  EXPECT_EQ(dx.duplLive, 0);
}

TEST_F(Capture, DuplicationFailuresFallBackToGDI) {
  using fake::Next;
  struct Case {
    const char* name;
    fake::DxgiOutput output;
    std::vector<Next> answers;
    std::string err;
    bool paused;
  };
  const RECT screen = winRect(screenRect);
  const Case cases[] = {
      {"first frame not there yet", {screen}, {Next::Timeout}, "dxgi: no frame available yet", false},
      {"rotated", {screen, DXGI_MODE_ROTATION_ROTATE90}, {}, "dxgi: rotated output", true},
      {"on another adapter", {winRect(windowRect)}, {}, "dxgi: no output for monitor on default adapter", true},
      {"not attached", {screen, DXGI_MODE_ROTATION_IDENTITY, false}, {}, "dxgi: no output for monitor on default adapter",
       true},
      {"access lost twice", {screen}, {Next::AccessLost, Next::AccessLost},
       "IDXGIOutputDuplication::AcquireNextFrame: HRESULT 0x887A0026", true},
  };
  for (const auto& c : cases) {
    {
      fake::Dxgi dx({c.output});
      captureState cs(dx.factory());
      dx.script(0, c.answers);
      EXPECT_EQ(errText(cs.captureDXGI(screenRect)), c.err) << c.name;
    }
    fake::Dxgi dx({c.output});
    captureState cs(dx.factory());
    dx.script(0, c.answers);
    auto img = cs.capture(screenRect, true);
    ASSERT_TRUE(img) << c.name << ": " << img.error().message();
    EXPECT_EQ(at(**img, windowRect.x + checkerX, windowRect.y + checkerY), blue) << c.name;  // away from the pointer
    EXPECT_TRUE(cs.gdi.contains(screenRect)) << c.name;
    EXPECT_EQ(cs.dxgiRetry.contains(screenRect), c.paused) << c.name;
    EXPECT_EQ(dx.unbalanced, 0) << c.name;
  }
}

TEST_F(Capture, DesktopSwitchesResetTheCaptureAndKeepThePictures) {
  auto mons = platform::enumMonitors();
  ASSERT_TRUE(mons) << mons.error().message();
  // Keep the pointer off the sampled corner.
  SetCursorPos(1200, 700);
  struct Step {
    const char* name;
    std::string input;
    int refusals;   // of OpenInputDesktop
    bool switches;  // the capture thread moves to another desktop
    bool captures[2];  // a new frame is taken: outside host mode, in host mode
    const char* held;  // the one desktop handle left open ("": none)
  };
  const Step steps[] = {
      // The first capture attaches the thread to the input desktop it opened.
      {"the user's desktop", "Default", 0, true, {true, true}, "Default"},
      {"the lock screen", "Winlogon", 0, true, {true, true}, "Winlogon"},
      {"still locked", "Winlogon", 0, false, {true, true}, "Winlogon"},
      {"the secure desktop is closed to us", "Winlogon", 2, false, {false, true}, "Winlogon"},
      {"unlocked", "Default", 0, true, {true, true}, "Default"},
  };
  for (bool host : {false, true}) {
    fake::DeskCalls calls;
    fake::Dxgi dx({{winRect(screenRect)}});
    {
      platform::Options opts;
      opts.HostMode = host;
      platform::desktop d(opts, *mons, calls, dx.factory());
      ASSERT_TRUE(d.started());
      uint32_t frame = 0;
      int devices = 0;
      const Image* lent = nullptr;
      for (const auto& s : steps) {
        const std::string name = std::string(s.name) + (host ? " (host)" : "");
        calls.setInput(s.input);
        calls.setOpenRefusals(s.refusals);
        const int acquires = dx.acquires;
        auto img = d.CaptureDisplay(0, {.Cursor = true});
        ASSERT_TRUE(img) << name << ": " << img.error().message();
        // A switch drops the duplication made for the old desktop.
        if (s.switches || devices == 0) devices++;
        EXPECT_EQ(dx.devicesMade, devices) << name;
        EXPECT_EQ(dx.devicesLive, 1) << name;
        if (s.captures[host]) frame++;
        EXPECT_EQ(dx.acquires > acquires, s.captures[host]) << name;
        EXPECT_LE(otherThan(**img, fake::colourOf(0, frame)), pointerArea) << name;
        if (lent) { EXPECT_EQ(*img, lent) << name << ": pictures outlive resets"; }
        lent = *img;
        // The thread holds the handle of the desktop it moved to, and no other.
        std::vector<std::string> held;
        if (*s.held) held.push_back(s.held);
        EXPECT_EQ(calls.openDesktops(), held) << name;
      }
      d.Close();
    }
    EXPECT_TRUE(calls.openDesktops().empty()) << "host " << host;
    EXPECT_EQ(calls.badHandles(), 0) << "host " << host;
    EXPECT_EQ(dx.devicesLive, 0) << "host " << host;
    EXPECT_EQ(dx.unbalanced, 0) << "host " << host;
  }
}

TEST_F(Capture, AJobThatThrowsIsAnErrorAndTheDesktopGoesOn) {
  auto mons = platform::enumMonitors();
  ASSERT_TRUE(mons) << mons.error().message();
  platform::desktop d({}, *mons, platform::windowsDeskCalls(),
                      []() -> base::Result<std::unique_ptr<platform::dxgiDevice>> { throw std::bad_alloc(); });
  EXPECT_EQ(errText(d.CaptureDisplay(0, {.Cursor = true})), "desktop job: out of memory");
  auto img = d.Capture(0);
  ASSERT_TRUE(img) << img.error().message();
  expectWindow(**img, windowRect.x, windowRect.y);
  d.Close();
}

// ---- Two monitors (run by two-monitors.sh on an Xorg dummy display) ----

// The display two-monitors.sh makes: the primary, 1280x800, and left of it a
// second one of 1024x768, which Windows places at negative coordinates.
TEST(TwoMonitors, EachCapturedAtItsPlace) {
  if (!std::getenv("AV_TWO_MONITORS")) GTEST_SKIP() << "needs the two-monitor display of two-monitors.sh";
  auto d = platform::NewDesktop({});
  ASSERT_TRUE(d) << d.error().message();
  auto mons = (*d)->Monitors();
  ASSERT_TRUE(mons) << mons.error().message();
  ASSERT_EQ(mons->size(), 2u);
  const auto& primary = (*mons)[0];
  const auto& second = (*mons)[1];
  EXPECT_TRUE(primary.Primary);
  EXPECT_EQ(platform::rectOf(primary), (rectKey{0, 0, 1280, 800}));
  EXPECT_FALSE(second.Primary);
  EXPECT_EQ(platform::rectOf(second), (rectKey{-1024, 0, 1024, 768}));

  // A window of its own colour on each, 50 pixels into the monitor.
  struct Case {
    int index;
    COLORREF colour;
    RGBA want;
  };
  const Case cases[] = {{0, RGB(0, 0, 255), blue}, {1, RGB(0, 255, 0), green}};
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const auto& c : cases) {
    const auto& m = (*mons)[c.index];
    windows.push_back(std::make_unique<TestWindow>(rectKey{static_cast<int>(m.X) + 50, static_cast<int>(m.Y) + 50,
                                                           200, 100}));
    ASSERT_NE(windows.back()->hwnd(), nullptr);
    ASSERT_TRUE(windows.back()->fill(c.colour)) << "monitor " << c.index;
  }
  auto* dc = dynamic_cast<platform::DisplayCapturer*>(d->get());
  ASSERT_NE(dc, nullptr);
  SetCursorPos(640, 700);  // away from both windows
  for (const auto& c : cases) {
    const auto& m = (*mons)[c.index];
    for (bool cursor : {false, true}) {
      auto img = dc->CaptureDisplay(c.index, {.Cursor = cursor});
      ASSERT_TRUE(img) << "monitor " << c.index << ": " << img.error().message();
      EXPECT_EQ((*img)->Width, m.Width) << "monitor " << c.index;
      EXPECT_EQ((*img)->Height, m.Height) << "monitor " << c.index;
      for (auto [x, y] : {std::pair{50, 50}, std::pair{249, 149}, std::pair{150, 100}})
        EXPECT_EQ(at(**img, x, y), c.want) << "monitor " << c.index << " at " << x << "," << y;
      EXPECT_NE(at(**img, 49, 49), c.want) << "monitor " << c.index << ": the window starts at 50,50";
      EXPECT_NE(at(**img, 250, 150), c.want) << "monitor " << c.index << ": the window ends at 249,149";
      if (c.index == 1) saveBMP(**img, cursor ? "capture_second_pointer.bmp" : "capture_second.bmp");
    }
    // The pointer lands on that monitor too, give or take the pixel that
    // absolute coordinates (65536 steps over the whole virtual screen) round.
    ASSERT_TRUE((*d)->MouseMove(c.index, 10, 20));
    POINT p{};
    EXPECT_TRUE(waitFor([&] {
      return GetCursorPos(&p) && std::abs(p.x - (m.X + 10)) <= 1 && std::abs(p.y - (m.Y + 20)) <= 1;
    })) << "monitor " << c.index << ": pointer at " << p.x << "," << p.y;
  }
  (*d)->Close();
}

// Printed for the record; speed is judged by the benchmarks.
TEST_F(Capture, TimeOfAFullScreenCapture) {
  auto d = platform::NewDesktop({});
  ASSERT_TRUE(d) << d.error().message();
  auto median = [](const std::function<bool()>& once) {
    std::vector<double> ms;
    for (int i = 0; i < 20; i++) {
      auto t0 = std::chrono::steady_clock::now();
      if (!once()) return -1.0;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return (ms[9] + ms[10]) / 2;
  };
  double viaDesktop = median([&] { return bool((*d)->Capture(0)); });
  captureState cs;
  double gdiOnly = median([&] { return bool(cs.captureGDI(screenRect, false)); });
  ASSERT_GE(viaDesktop, 0);
  ASSERT_GE(gdiOnly, 0);
  std::printf("capture 1280x800, median of 20: %.2f ms through Desktop::Capture, %.2f ms GDI into the kept picture\n",
              viaDesktop, gdiOnly);
  (*d)->Close();
}

}  // namespace
