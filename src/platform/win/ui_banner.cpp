// The session banner: an always-on-top tab at the top of the screen while
// sessions are connected, naming the technician, with a button that ends
// every session and one that collapses it to a pill. UI thread only.
#include <string>

#include "platform/banner_layout.h"
#include "platform/win/desktop_dpi.h"
#include "platform/win/ui_text.h"
#include "platform/win/ui_window.h"

namespace platform {

namespace {

constexpr UINT_PTR kRaiseTimer = 1;
constexpr UINT kRaiseEvery = 2000;
constexpr int kDisconnectID = 100;
constexpr int kToggleID = 101;

constexpr DWORD kBannerExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
static_assert(kBannerExStyle == 0x08000088);
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
static_assert(kButtonStyle == 0x5001000B);
constexpr UINT kRaiseFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW;
static_assert(kRaiseFlags == 0x53);
constexpr UINT kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

const COLORREF kBackground = RGB(0x1B, 0x25, 0x35);
const COLORREF kDot = RGB(0xF9, 0x73, 0x16);
const COLORREF kLight = RGB(0xF1, 0xF5, 0xF9);
const COLORREF kMuted = RGB(0x9A, 0xA8, 0xBA);
const COLORREF kFace = RGB(0x2F, 0x3D, 0x52);
const COLORREF kPressed = RGB(0x3E, 0x4F, 0x69);

Rect virtualScreen() {
  int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

Rect windowRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void fillCircle(HDC dc, int cx, int cy, int d, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, cx - d / 2, cy - d / 2, cx + d - d / 2 + 1, cy + d - d / 2 + 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

void chevron(HDC dc, int x, int y, int dpi, bool down, COLORREF colour) {
  const int h = 4 * dpi / 96;
  const int e = (down ? 2 : -2) * dpi / 96;
  HPEN pen = CreatePen(PS_SOLID, std::max(1, 2 * dpi / 96), colour);
  HGDIOBJ old = SelectObject(dc, pen);
  POINT pts[3] = {{x - h, y - e}, {x, y + e}, {x + h, y - e}};
  Polyline(dc, pts, 3);
  SelectObject(dc, old);
  DeleteObject(pen);
}

int textWidth(HDC dc, HFONT font, const std::wstring& text) {
  HGDIOBJ old = SelectObject(dc, font);
  SIZE sz{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
  SelectObject(dc, old);
  return sz.cx;
}

void drawLine(HDC dc, HFONT font, COLORREF colour, const std::wstring& text, RECT r, UINT format) {
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(dc, old);
}

}  // namespace

int WinUI::bannerDpi() const { return bannerFonts_ ? static_cast<int>(bannerFonts_->dpi) : 96; }

void WinUI::showBanner() {
  if (quitting_) return;
  if (banner_) {
    InvalidateRect(banner_, nullptr, TRUE);
    if (bannerBtn_) InvalidateRect(bannerBtn_, nullptr, TRUE);
    raiseBanner();
    return;
  }
  int dpi = static_cast<int>(dpiFor(nullptr));
  Size primary{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  Rect r = bannerRect(dpi, bannerCompact_, bannerPlaced_, {bannerX_, bannerY_}, primary, virtualScreen());
  banner_ = CreateWindowExW(kBannerExStyle, kBannerClass, utf16(kBannerTitle).c_str(), WS_POPUP, r.left, r.top,
                            r.width(), r.height(), nullptr, nullptr, hInstance_, nullptr);
  if (!banner_) {
    logger_->Log("create banner: error " + std::to_string(GetLastError()));
    return;
  }
  if (int own = static_cast<int>(dpiFor(banner_)); own != dpi) {
    dpi = own;
    r = bannerRect(dpi, bannerCompact_, bannerPlaced_, {bannerX_, bannerY_}, primary, virtualScreen());
    SetWindowPos(banner_, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bannerFonts_ = newUIFonts(static_cast<UINT>(dpi), *logger_);
  auto button = [&](const wchar_t* label, int id) {
    return CreateWindowExW(0, L"BUTTON", label, kButtonStyle, 0, 0, 1, 1, banner_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), hInstance_, nullptr);
  };
  bannerBtn_ = button(L"Trennen", kDisconnectID);
  bannerToggle_ = button(L"Einklappen", kToggleID);
  layoutBannerButtons();
  applyBannerShape();
  SetTimer(banner_, kRaiseTimer, kRaiseEvery, nullptr);
  ShowWindow(banner_, SW_SHOWNOACTIVATE);
  raiseBanner();
}

void WinUI::raiseBanner() {
  if (banner_) SetWindowPos(banner_, HWND_TOPMOST, 0, 0, 0, 0, kRaiseFlags);
}

void WinUI::destroyBanner() {
  if (banner_) {
    KillTimer(banner_, kRaiseTimer);
    DestroyWindow(banner_);
  }
  banner_ = bannerBtn_ = bannerToggle_ = nullptr;
  bannerFonts_.reset();
}

void WinUI::layoutBannerButtons() {
  if (!banner_) return;
  RECT c{};
  GetClientRect(banner_, &c);
  int dpi = bannerDpi();
  BannerShape shape = bannerSize(dpi, bannerCompact_);
  BannerButtons b = platform::layoutBannerButtons(dpi, c.right, c.bottom, shape.flare);
  const UINT show = bannerCompact_ ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  for (auto [hwnd, r] : {std::pair{bannerBtn_, b.disconnect}, std::pair{bannerToggle_, b.collapse}}) {
    if (!hwnd) continue;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE | show);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

void WinUI::applyBannerShape() {
  if (!banner_) return;
  Rect r = windowRect(banner_);
  BannerShape shape = bannerSize(bannerDpi(), bannerCompact_);
  const int w = r.width(), h = r.height();
  HRGN rgn;
  if (bannerPlaced_ && r.top != 0) {
    rgn = CreateRoundRectRgn(0, 0, w + 1, h + 1, 2 * shape.corner, 2 * shape.corner);
  } else {
    std::vector<Point> pts = tabRegion(w, h, shape.flare, shape.corner);
    std::vector<POINT> wpts;
    wpts.reserve(pts.size());
    for (Point p : pts) wpts.push_back({p.x, p.y});
    rgn = CreatePolygonRgn(wpts.data(), static_cast<int>(wpts.size()), WINDING);
  }
  // The window owns the region from here on.
  if (rgn && !SetWindowRgn(banner_, rgn, TRUE)) DeleteObject(rgn);
}

void WinUI::toggleBanner() {
  if (!banner_ || !bannerFonts_) return;
  Rect before = windowRect(banner_);
  bannerCompact_ = !bannerCompact_;
  Size size = bannerSize(bannerDpi(), bannerCompact_).size;
  Point at = clampBanner(toggledBanner(before, size), size, virtualScreen());
  if (bannerPlaced_) {
    bannerX_ = at.x;
    bannerY_ = at.y;
  }
  SetWindowPos(banner_, nullptr, at.x, at.y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
  applyBannerShape();
  layoutBannerButtons();
  InvalidateRect(banner_, nullptr, TRUE);
  raiseBanner();
}

void WinUI::bannerMoved() {
  if (!banner_) return;
  Rect r = windowRect(banner_);
  Point at = bannerDropped({r.left, r.top}, {r.width(), r.height()}, virtualScreen(), bannerDpi());
  if (at.x != r.left || at.y != r.top)
    SetWindowPos(banner_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  bannerPlaced_ = true;
  bannerX_ = at.x;
  bannerY_ = at.y;
  applyBannerShape();
  InvalidateRect(banner_, nullptr, TRUE);
}

void WinUI::drawBanner() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(banner_, &ps);
  if (dc && bannerFonts_) {
    RECT c{};
    GetClientRect(banner_, &c);
    HBRUSH bg = CreateSolidBrush(kBackground);
    FillRect(dc, &c, bg);
    DeleteObject(bg);
    SetBkMode(dc, TRANSPARENT);
    const int dpi = bannerDpi();
    BannerShape shape = bannerSize(dpi, bannerCompact_);
    BannerPaint p = bannerPaint(dpi, c.right, bannerCompact_, shape.flare);
    const int cy = c.bottom / 2;
    fillCircle(dc, p.anchor + 4 * dpi / 96, cy, p.dot, kDot);
    if (bannerCompact_) {
      chevron(dc, p.anchor + 2 * p.dot + 5 * dpi / 96, cy, dpi, true, kMuted);
    } else {
      std::wstring title = utf16(kBannerText);
      const int left = p.anchor + 2 * p.dot;
      drawLine(dc, bannerFonts_->banner.get(), kLight, title, {left, 0, p.textLimit, c.bottom}, kTextFormat);
      const int used = textWidth(dc, bannerFonts_->banner.get(), title);
      if (!sessions_.empty() && p.anchor + used + 3 * p.dot < p.textLimit) {
        std::wstring label = L"· " + utf16(sessionLabel(sessions_.size(), sessions_.begin()->second.technician));
        drawLine(dc, bannerFonts_->hint.get(), kMuted, label, {p.anchor + used + 3 * p.dot, 0, p.textLimit, c.bottom},
                 kTextFormat);
      }
    }
  }
  EndPaint(banner_, &ps);
}

void WinUI::drawBannerButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  HBRUSH bg = CreateSolidBrush(kBackground);
  FillRect(dc, &r, bg);
  DeleteObject(bg);
  HBRUSH face = CreateSolidBrush((item.itemState & ODS_SELECTED) ? kPressed : kFace);
  HGDIOBJ oldBrush = SelectObject(dc, face);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  const int h = r.bottom - r.top;
  RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, h, h);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(face);
  SetBkMode(dc, TRANSPARENT);
  const int dpi = bannerDpi();
  if (item.CtlID == kToggleID) {
    chevron(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2, dpi, false, kLight);
  } else if (bannerFonts_) {
    drawLine(dc, bannerFonts_->banner.get(), kLight, utf16(disconnectLabel(sessions_.size())), r,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

void WinUI::disconnectAll() {
  for (auto& [id, s] : sessions_) {
    if (!s.disconnect) continue;
    // Each on its own thread: the UI thread never waits for a session to end.
    if (auto st = disconnects_.Go(s.disconnect); !st) logger_->Log("disconnect " + id + ": " + st.error().message());
  }
}

LRESULT WinUI::bannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd != banner_) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT:
      if (!bannerFonts_) break;
      drawBanner();
      return 0;
    case WM_DRAWITEM:
      drawBannerButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_NCHITTEST: {
      LRESULT hit = DefWindowProcW(hwnd, msg, wp, lp);
      return hit == HTCLIENT && !bannerCompact_ ? HTCAPTION : hit;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == kDisconnectID) disconnectAll();
      if (LOWORD(wp) == kToggleID) toggleBanner();
      return 0;
    case WM_CLOSE:
      return 0;  // the person at the computer ends sessions with the button, not by closing
    case WM_TIMER:
      if (wp == kRaiseTimer) raiseBanner();
      return 0;
    case WM_LBUTTONUP:
      if (bannerCompact_) toggleBanner();
      return 0;
    case WM_EXITSIZEMOVE:
      bannerMoved();
      return 0;
    case WM_DPICHANGED:
      post([this] {
        if (!banner_) return;
        destroyBanner();
        showBanner();
      });
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace platform
