// The host settings window: the host's state, the host password, tenant
// links and shares, the quick-access number, updates and the portal. Its
// actions run on threads of their own and report back by posting, so a
// hanging action only keeps its buttons disabled. UI thread only.
#include <algorithm>
#include <ctime>

#include "platform/host_ui.h"
#include "platform/win/desktop_dpi.h"
#include "win/errors.h"
#include "platform/win/ui_settings.h"
#include "platform/win/ui_text.h"
#include "platform/win/ui_window.h"

namespace platform {

namespace {

constexpr DWORD kSettingsStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kSettingsStyle == 0x02CA0000);
constexpr DWORD kStaticStyle = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
static_assert(kStaticStyle == 0x50000080);
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
static_assert(kButtonStyle == 0x50010000);

constexpr UINT_PTR kCodeTimer = 3;     // the number's expiry
constexpr UINT_PTR kPendingTimer = 4;  // a requested number that never came
constexpr UINT kPendingLimit = 20000;

const COLORREF kPageColour = RGB(0xF1, 0xF5, 0xF9);
const COLORREF kHeaderColour = RGB(0x0F, 0x17, 0x2A);
const COLORREF kCardColour = RGB(0xFF, 0xFF, 0xFF);

struct FontSpec {
  int points, weight;
};
constexpr FontSpec kFonts[5] = {{14, 700}, {10, 600}, {9, 400}, {8, 400}, {12, 600}};

// Text colour and background brush of a static control.
enum class Back { header, card, page };
struct StaticColour {
  COLORREF text;
  Back back;
};
StaticColour staticColour(int index) {
  switch (index) {
    case 0:
      return {RGB(0xFF, 0xFF, 0xFF), Back::header};
    case 1:
      return {RGB(0xC8, 0xD6, 0xEA), Back::header};
    case 5:
    case 8:
    case 23:
    case 13:
    case 17:
      return {RGB(0x64, 0x74, 0x8B), Back::card};
    case 12:
      return {RGB(0x10, 0x4E, 0x8B), Back::card};
    case 20:
      return {RGB(0x64, 0x74, 0x8B), Back::page};
    case 22:
      return {RGB(0xB4, 0x23, 0x18), Back::page};
  }
  return {RGB(0x0F, 0x17, 0x2A), Back::card};
}

void setText(HWND hwnd, const std::string& text) {
  std::wstring w = utf16(text);
  wchar_t now[1024] = {};
  GetWindowTextW(hwnd, now, 1024);
  if (w != now) SetWindowTextW(hwnd, w.c_str());
}

// The update summary has room for one line beside "Jetzt aktualisieren", but
// texts such as "Version 1.0.36 – Update-Prüfung fehlgeschlagen" wrap, and a
// second line cut off would hide what the status is. The summary grows to the
// lines its text needs and the detail follows below it, inside the card. It
// ends where "Jetzt aktualisieren" begins (the table's width reaches 2 pixels
// into the button), or, created before the button and so above it, it would
// paint over the button's edge.
void placeUpdateLines(HWND summary, HWND detail, HFONT font, int dpi) {
  Rect sum = settingsControlRect(16, dpi), det = settingsControlRect(17, dpi);
  sum.right = std::min(sum.right, settingsControlRect(18, dpi).left);
  int height = sum.height();
  if (HDC dc = GetDC(summary)) {
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t text[1024] = {};
    GetWindowTextW(summary, text, 1024);
    RECT need{0, 0, sum.width(), 0};
    DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    height = std::max(height, static_cast<int>(need.bottom));
    SelectObject(dc, old);
    ReleaseDC(summary, dc);
  }
  MoveWindow(summary, sum.left, sum.top, sum.width(), height, TRUE);
  const int top = std::max(det.top, sum.top + height + scaleDpi(1, dpi));
  const int bottom = std::min(top + det.height(), settingsCards(dpi)[4].bottom);
  MoveWindow(detail, det.left, top, det.width(), std::max(0, bottom - top), TRUE);
}

}  // namespace

bool WinUI::hostCodeActive() const { return !code_.empty() && std::chrono::system_clock::now() < expires_; }

HostView WinUI::hostView() const {
  HostView v;
  v.status = status_;
  v.deviceID = host_.DeviceID;
  v.sessions = sessions_.size();
  if (!sessions_.empty()) v.technician = sessions_.begin()->second.technician;
  v.updateSummary = updateSummary_;
  v.updateDetail = updateDetail_;
  v.linkStatus = linkStatus_;
  v.settingsError = settingsError_;
  v.code = code_;
  v.codeActive = hostCodeActive();
  if (v.codeActive) {
    std::time_t tt = std::chrono::system_clock::to_time_t(expires_);
    std::tm tm{};
    localtime_s(&tm, &tt);
    v.expiryHour = tm.tm_hour;
    v.expiryMinute = tm.tm_min;
  }
  v.codePending = codePending_;
  v.actionRunning = settingsAction_;
  v.linkActive = linkActive_;
  v.configurePassword = static_cast<bool>(host_.ConfigurePassword);
  v.configureAccess = static_cast<bool>(host_.ConfigureAccess);
  v.openWebsite = static_cast<bool>(host_.OpenWebsite);
  v.checkUpdate = static_cast<bool>(host_.CheckUpdate);
  v.requestCode = static_cast<bool>(host_.RequestCode);
  v.linkTenant = static_cast<bool>(host_.LinkTenant);
  return v;
}

void WinUI::showHostSettings() {
  if (quitting_) return;
  if (settings_) {
    ShowWindow(settings_->hwnd, SW_RESTORE);
    SetForegroundWindow(settings_->hwnd);
    return;
  }
  if (auto st = createHostSettings(); !st) {
    logger_->Log("open host settings: " + st.error().message());
    destroyHostSettings();
    return;
  }
  refreshHostSettings();
  ShowWindow(settings_->hwnd, SW_SHOW);
  SetForegroundWindow(settings_->hwnd);
  SetFocus(settings_->controls[21]);
}

base::Status WinUI::createHostSettings() {
  settings_ = std::make_unique<HostSettingsWindow>();
  auto& s = *settings_;
  const int dpi = static_cast<int>(dpiFor(nullptr));
  Size client = hostSettingsClientSize(dpi);
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectEx(&r, kSettingsStyle, FALSE, WS_EX_CONTROLPARENT);
  Size outer{r.right - r.left, r.bottom - r.top};
  Point at = centreOn({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer);
  s.hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kSettingsClass, utf16(kSettingsTitle).c_str(), kSettingsStyle, at.x,
                           at.y, outer.width, outer.height, nullptr, nullptr, hInstance_, nullptr);
  if (!s.hwnd) return base::Fail(win::errnoErr("CreateWindowEx(host settings)", GetLastError()));
  s.page = CreateSolidBrush(kPageColour);
  s.header = CreateSolidBrush(kHeaderColour);
  s.card = CreateSolidBrush(kCardColour);
  if (!s.page || !s.header || !s.card) return base::Fail("host settings: could not create background brushes");
  for (int i = 0; i < kSettingsControls; i++) {
    const SettingsControl& c = kSettingsTable[static_cast<size_t>(i)];
    std::string text = c.text ? c.text : i == 19 ? kPortalHost : i == 20 ? kMakerNotice : "";
    const bool button = c.command != 0;
    DWORD style = button ? kButtonStyle | (c.command == IDCANCEL ? BS_DEFPUSHBUTTON : 0) : kStaticStyle;
    s.controls[i] = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", utf16(text).c_str(), style, 0, 0, 1, 1, s.hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.command)), hInstance_, nullptr);
    if (!s.controls[i]) return base::Fail(win::errnoErr("CreateWindowEx(host settings control)", GetLastError()));
  }
  layoutHostSettings(static_cast<int>(dpiFor(s.hwnd)));
  return {};
}

void WinUI::layoutHostSettings(int dpi) {
  auto& s = *settings_;
  HFONT old[5];
  std::copy(std::begin(s.fonts), std::end(s.fonts), old);
  for (int i = 0; i < 5; i++) s.fonts[i] = newFont(kFonts[i].points, kFonts[i].weight, static_cast<UINT>(dpi), *logger_);
  s.dpi = dpi;
  for (int i = 0; i < kSettingsControls; i++) {
    SendMessageW(s.controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(s.fonts[kSettingsTable[static_cast<size_t>(i)].font]),
                 FALSE);
    Rect r = settingsControlRect(i, dpi);
    MoveWindow(s.controls[i], r.left, r.top, r.width(), r.height(), TRUE);
  }
  for (HFONT f : old)
    if (f) DeleteObject(f);
  if (s.logo) DestroyIcon(s.logo);
  const int size = scaleDpi(40, dpi);
  s.logo = static_cast<HICON>(LoadImageW(hInstance_, L"APP", IMAGE_ICON, size, size, 0));
  InvalidateRect(s.hwnd, nullptr, FALSE);
}

void WinUI::destroyHostSettings() {
  if (!settings_) return;
  if (settings_->hwnd) {
    DestroyWindow(settings_->hwnd);  // WM_DESTROY releases the rest
    return;
  }
  settings_->release();
  settings_.reset();
}

void WinUI::refreshHostSettings() {
  if (!settings_ || !settings_->hwnd) return;
  auto& s = *settings_;
  SettingsTexts t = hostSettingsTexts(hostView());
  setText(s.controls[3], t.connection);
  setText(s.controls[23], t.deviceID);
  setText(s.controls[8], t.link);
  setText(s.controls[12], t.number);
  ShowWindow(s.controls[12], t.numberVisible ? SW_SHOWNA : SW_HIDE);
  setText(s.controls[13], t.numberHint);
  Rect hint = settingsControlRect(13, s.dpi);
  MoveWindow(s.controls[13], hint.left, scaleDpi(t.numberHintY, s.dpi), hint.width(),
             scaleDpi(t.numberHintHeight, s.dpi), TRUE);
  setText(s.controls[14], t.numberButton);
  setText(s.controls[16], t.updateSummary);
  setText(s.controls[17], t.updateDetail);
  placeUpdateLines(s.controls[16], s.controls[17], s.fonts[kSettingsTable[16].font], s.dpi);
  setText(s.controls[22], t.error);
  EnableWindow(s.controls[6], t.passwordEnabled);
  EnableWindow(s.controls[10], t.accessEnabled);
  EnableWindow(s.controls[19], t.websiteEnabled);
  EnableWindow(s.controls[18], t.updateEnabled);
  EnableWindow(s.controls[9], t.linkEnabled);
  EnableWindow(s.controls[14], t.codeEnabled);
}

void WinUI::paintHostSettings() {
  auto& s = *settings_;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(s.hwnd, &ps);
  if (dc) {
    RECT c;
    GetClientRect(s.hwnd, &c);
    FillRect(dc, &c, s.page);
    RECT band{0, 0, c.right, scaleDpi(72, s.dpi)};
    FillRect(dc, &band, s.header);
    if (HICON icon = s.logo ? s.logo : trayIcon_) {
      const int size = scaleDpi(40, s.dpi);
      DrawIconEx(dc, scaleDpi(20, s.dpi), scaleDpi(16, s.dpi), icon, size, size, 0, nullptr, DI_NORMAL);
    }
    HGDIOBJ oldBrush = SelectObject(dc, s.card);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const int corner = scaleDpi(10, s.dpi);
    for (Rect r : settingsCards(s.dpi)) RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  EndPaint(s.hwnd, &ps);
}

void WinUI::runHostAction(int command) {
  if (quitting_ || settingsAction_) return;
  std::function<base::Status()> fn;
  bool requesting = false;
  switch (command) {
    case kCmdPassword:
      fn = host_.ConfigurePassword;
      break;
    case kCmdWebsite:
      fn = host_.OpenWebsite;
      break;
    case kCmdUpdate:
      fn = host_.CheckUpdate;
      break;
    case kCmdAccess:
      fn = host_.ConfigureAccess;
      break;
    case kCmdCode: {
      if (!host_.RequestCode || codePending_) return;
      requesting = !hostCodeActive();
      if (requesting) {
        codePending_ = true;
        if (hidden_) SetTimer(hidden_, kPendingTimer, kPendingLimit, nullptr);
      }
      fn = [request = host_.RequestCode, requesting] { return request(requesting); };
      break;
    }
  }
  if (!fn) return;
  const std::string failure = actionFailureText(command, requesting, kPortalHost);
  settingsAction_ = true;
  settingsError_.clear();
  refreshHostSettings();
  auto started = actions_.Go([this, fn, failure, command] {
    base::Status st = fn();
    if (!st) logger_->Log("host settings: " + failure + " " + st.error().message());
    post([this, ok = static_cast<bool>(st), failure, command] { hostActionDone(command, ok, failure); });
  });
  if (!started) hostActionDone(command, false, failure);
}

void WinUI::hostActionDone(int command, bool ok, const std::string& failure) {
  settingsAction_ = false;
  if (!ok) {
    settingsError_ = failure;
    if (command == kCmdCode) codePending_ = false;
    showHostSettings();
  } else if (command == kCmdUpdate) {
    updateSummary_ = std::string(kSearchingUpdates);
    updateDetail_.clear();
    updateTray();
  }
  refreshHostSettings();
}

void WinUI::runLink() {
  if (quitting_ || linkActive_ || !host_.LinkTenant) return;
  linkActive_ = true;
  linkStatus_ = std::string(kLinkStarting);
  settingsError_.clear();
  refreshHostSettings();
  auto started = actions_.Go([this, link = host_.LinkTenant] {
    auto progress = [this](const std::string& text) {
      post([this, text] {
        if (!linkActive_) return;
        linkStatus_ = text;
        refreshHostSettings();
      });
    };
    auto tenant = link(progress);
    if (!tenant) logger_->Log("host settings: link tenant: " + tenant.error().message());
    std::string status = tenant ? linkDoneText(*tenant) : linkFailedText(tenant.error().message());
    post([this, status] {
      linkActive_ = false;
      linkStatus_ = status;
      showHostSettings();
      refreshHostSettings();
    });
  });
  if (!started) {
    linkActive_ = false;
    linkStatus_ = linkFailedText(started.error().message());
    refreshHostSettings();
  }
}

void WinUI::hostTimer(UINT_PTR id) {
  if (id == kCodeTimer) {
    KillTimer(hidden_, kCodeTimer);
    refreshHostSettings();
  } else if (id == kPendingTimer) {
    KillTimer(hidden_, kPendingTimer);
    if (codePending_) {
      codePending_ = false;
      settingsError_ = std::string(kNoNumberReceived);
      refreshHostSettings();
    }
  }
}

void WinUI::hostCodeShown() {
  bool requested = codePending_;
  codePending_ = false;
  if (!hidden_) return;
  KillTimer(hidden_, kPendingTimer);
  KillTimer(hidden_, kCodeTimer);
  if (!code_.empty() && expires_.time_since_epoch().count() != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(expires_ - std::chrono::system_clock::now()) +
                std::chrono::seconds(1);
    SetTimer(hidden_, kCodeTimer, static_cast<UINT>(std::max<int64_t>(left.count(), USER_TIMER_MINIMUM)), nullptr);
  }
  if (requested) showHostSettings();
  refreshHostSettings();
}

LRESULT WinUI::settingsProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!settings_ || hwnd != settings_->hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  auto& s = *settings_;
  switch (msg) {
    case WM_COMMAND: {
      const int command = LOWORD(wp);
      if (command == IDCANCEL) {
        DestroyWindow(hwnd);
        return 0;
      }
      // Only the button itself counts, never an accelerator or a forged notification.
      for (int i = 0; i < kSettingsControls; i++) {
        if (kSettingsTable[static_cast<size_t>(i)].command != command || s.controls[i] != reinterpret_cast<HWND>(lp))
          continue;
        if (command == kCmdLink)
          runLink();
        else
          runHostAction(command);
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      s.release();
      settings_.reset();
      return 0;
    case WM_PAINT:
      paintHostSettings();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CTLCOLORSTATIC: {
      HWND control = reinterpret_cast<HWND>(lp);
      for (int i = 0; i < kSettingsControls; i++) {
        if (s.controls[i] != control) continue;
        StaticColour c = staticColour(i);
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, c.text);
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(c.back == Back::header ? s.header : c.back == Back::page ? s.page : s.card);
      }
      break;
    }
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layoutHostSettings(LOWORD(wp));
      refreshHostSettings();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool WinUI::settingsDialogMessage(MSG& msg) {
  if (!settings_ || !settings_->hwnd || msg.message < WM_KEYDOWN || msg.message > WM_UNICHAR) return false;
  HWND w = settings_->hwnd;
  if (msg.hwnd != w && !IsChild(w, msg.hwnd)) return false;
  return IsDialogMessageW(w, &msg) != FALSE;
}

}  // namespace platform
