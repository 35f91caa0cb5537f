// The UI thread: NewUI, Run with its message loop, posting, the main window of
// quick support and the hidden window of host mode.
#include "platform/win/ui_window.h"

#include <future>

#include "base/text.h"
#include "platform/ui_layout.h"
#include "win/errors.h"
#include "platform/win/prompt.h"
#include "platform/win/desktop_dpi.h"

namespace platform {

namespace {

constexpr const char* kQuickSupport = "quicksupport";
constexpr const char* kHost = "host";

// The process's user interface; window procedures find their object here.
std::mutex currentMu;
WinUI* currentUI = nullptr;

WinUI* current() {
  std::lock_guard lock(currentMu);
  return currentUI;
}

LRESULT CALLBACK mainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (WinUI* ui = current()) return ui->mainProc(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK hiddenWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (WinUI* ui = current()) return ui->hiddenProc(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK settingsWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (WinUI* ui = current()) return ui->settingsProc(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK bannerWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (WinUI* ui = current()) return ui->bannerProc(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HICON appIcon(HINSTANCE inst) {
  if (HICON icon = LoadIconW(inst, L"APP")) return icon;
  return LoadIconW(nullptr, IDI_APPLICATION);
}

// Asked for at the small-icon size (16 px at 96 DPI, 24 px at 144 DPI), so
// that the group's own 16 or 24 px image is used instead of a shrunk large one.
HICON smallAppIcon(HINSTANCE inst) {
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  if (HANDLE icon = LoadImageW(inst, L"APP", IMAGE_ICON, cx, cy, LR_SHARED)) return static_cast<HICON>(icon);
  return static_cast<HICON>(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, cx, cy, LR_SHARED));
}

base::Status registerClass(HINSTANCE inst, const wchar_t* name, WNDPROC proc, HBRUSH background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hIcon = appIcon(inst);
  wc.hIconSm = smallAppIcon(inst);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  if (!RegisterClassExW(&wc)) return base::Fail(win::errnoErr("RegisterClassEx " + base::Narrow(name), GetLastError()));
  return {};
}

// Once per process; a failure is kept and returned to every later caller.
base::Status registerClasses(HINSTANCE inst) {
  static std::once_flag once;
  static base::Status result;
  std::call_once(once, [&] {
    result = registerClass(inst, kMainClass, mainWndProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    if (result) result = registerClass(inst, kHiddenClass, hiddenWndProc, nullptr);
    if (result) result = registerClass(inst, kBannerClass, bannerWndProc, nullptr);
    if (result) result = registerClass(inst, kSettingsClass, settingsWndProc, nullptr);
  });
  return result;
}

std::wstring faceOf(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t name[LF_FACESIZE] = {};
  int n = GetTextFaceW(dc, LF_FACESIZE, name);
  SelectObject(dc, old);
  return n > 0 ? std::wstring(name) : std::wstring();
}

}  // namespace

base::Result<UIPtr> NewUI(const std::string& mode, base::LoggerPtr logger, HostActions actions) {
  if (mode != kQuickSupport && mode != kHost) return base::Fail("ui: unknown mode " + base::Quote(mode));
  auto ui = std::make_shared<WinUI>(mode, std::move(logger), std::move(actions));
  std::lock_guard lock(currentMu);
  currentUI = ui.get();
  return ui;
}

WinUI::WinUI(std::string mode, base::LoggerPtr logger, HostActions host)
    : mode_(std::move(mode)), logger_(logger ? std::move(logger) : base::Logger::Stderr()), host_(std::move(host)) {}

WinUI::~WinUI() {
  std::lock_guard lock(currentMu);
  if (currentUI == this) currentUI = nullptr;
}

bool WinUI::AskConsent(const std::string& technician, std::chrono::milliseconds timeout) {
  bool yes = askYesNo(consentMessage(technician), std::string(kConsentCaption), timeout, ended_);
  uncoverAfterPrompt();
  return yes;
}

bool WinUI::AskRecording(const std::string& technician, std::chrono::milliseconds timeout) {
  bool yes = askYesNo(recordingMessage(technician), std::string(kRecordingCaption), timeout, ended_);
  uncoverAfterPrompt();
  return yes;
}

void WinUI::uncoverAfterPrompt() {
  post([this] {
    if (!main_) return;
    if (!IsIconic(main_)) {
      RedrawWindow(main_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      return;
    }
    // A session minimised the window, so it paints nothing; without a window
    // manager (Wine) it stays on screen all the same, and what the prompt drew
    // over it stayed there, in every picture a technician got. Taken off the
    // screen, it leaves that part to what lies behind it; it comes back
    // minimised a moment later.
    ShowWindow(main_, SW_HIDE);
    SetTimer(main_, kPromptTimer, 300, nullptr);
  });
}

void WinUI::OnExit(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onExit_ = std::move(callback);
}

void WinUI::post(std::function<void()> fn) {
  HWND target;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    target = hwnd_;
  }
  // Without a window the function waits until Run has made one.
  if (target) PostMessageW(target, kMsgDrain, 0, 0);
}

void WinUI::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  // Outside the lock: a function may post again; the next notification runs it.
  for (auto& fn : batch) fn();
}

void WinUI::invalidate() {
  if (main_) InvalidateRect(main_, nullptr, TRUE);
}

void WinUI::Quit() {
  post([this] {
    quitting_ = true;
    destroyBanner();
    PostQuitMessage(0);
  });
}

void WinUI::ShowCode(const std::string& code, SysTime expires) {
  post([this, code, expires] {
    code_ = code;
    expires_ = expires;
    invalidate();
    if (mode_ == kHost) hostCodeShown();
  });
}

void WinUI::ShowStatus(const std::string& text) {
  post([this, text] {
    // During a session the line names the technician; the text waits for the end.
    if (!sessions_.empty()) {
      savedStatus_ = text;
      return;
    }
    status_ = text;
    invalidate();
    hostStateChanged();
  });
}

void WinUI::ShowUpdate(const std::string& summary, const std::string& detail) {
  post([this, summary, detail] {
    if (summary == updateSummary_ && detail == updateDetail_) return;
    updateSummary_ = summary;
    updateDetail_ = detail;
    hostStateChanged();
  });
}

void WinUI::SessionStarted(const std::string& sessionID, const std::string& technician,
                           std::function<void()> disconnect) {
  post([this, sessionID, technician, disconnect = std::move(disconnect)] {
    if (sessions_.empty()) {
      savedStatus_ = status_;
      if (mode_ == kQuickSupport && main_) ShowWindow(main_, SW_SHOWMINNOACTIVE);
    }
    sessions_[sessionID] = BannerSession{technician, disconnect};
    // A new session always shows the whole banner.
    if (bannerCompact_) {
      if (banner_)
        toggleBanner();
      else
        bannerCompact_ = false;
    }
    sessionsChanged();
  });
}

void WinUI::SessionEnded(const std::string& sessionID) {
  post([this, sessionID] {
    if (sessions_.erase(sessionID) == 0) return;
    sessionsChanged();
  });
}

void WinUI::sessionsChanged() {
  if (!sessions_.empty()) {
    status_ = connectedStatus(sessionLabel(sessions_.size(), sessions_.begin()->second.technician));
    showBanner();
  } else {
    destroyBanner();
    bannerCompact_ = false;
    status_ = savedStatus_;
    savedStatus_.clear();
  }
  invalidate();
  hostStateChanged();
}

void WinUI::hostStateChanged() {
  updateTray();
  refreshHostSettings();
}

std::optional<WinUI::View> WinUI::view(std::chrono::milliseconds wait) {
  auto answer = std::make_shared<std::promise<View>>();
  auto got = answer->get_future();
  post([this, answer] {
    View v;
    v.code = code_;
    v.expires = expires_;
    v.status = status_;
    v.savedStatus = savedStatus_;
    v.updateSummary = updateSummary_;
    v.updateDetail = updateDetail_;
    v.sessions = sessions_.size();
    v.quitting = quitting_;
    v.main = main_;
    v.hidden = hidden_;
    v.banner = banner_;
    v.bannerButton = bannerBtn_;
    v.bannerToggle = bannerToggle_;
    v.bannerCompact = bannerCompact_;
    if (settings_) {
      v.settings = settings_->hwnd;
      std::copy(std::begin(settings_->controls), std::end(settings_->controls), v.settingsControls);
    }
    v.trayShown = trayIcon_ != nullptr && !trayUnavailable_;
    v.trayInteractive = trayInteractive_;
    if (trayIcon_) {
      NOTIFYICONDATAW nid = trayRecord();
      v.trayTip = std::u16string(reinterpret_cast<const char16_t*>(nid.szTip));
    }
    v.trayMenu = trayMenuItems(hostView());
    v.settingsAction = settingsAction_;
    v.codePending = codePending_;
    v.linkActive = linkActive_;
    v.settingsError = settingsError_;
    v.linkStatus = linkStatus_;
    if (fonts_) {
      v.fontDpi = fonts_->dpi;
      HDC dc = GetDC(nullptr);
      v.headingFace = faceOf(dc, fonts_->heading.get());
      v.codeFace = faceOf(dc, fonts_->code.get());
      v.normalFace = faceOf(dc, fonts_->normal.get());
      v.hintFace = faceOf(dc, fonts_->hint.get());
      v.bannerFace = faceOf(dc, fonts_->banner.get());
      ReleaseDC(nullptr, dc);
    }
    answer->set_value(std::move(v));
  });
  if (got.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return got.get();
}

base::Status WinUI::Run() {
  {
    std::lock_guard lock(mu_);
    if (running_) return base::Fail("ui: Run already active");
    running_ = true;
  }
  ended_ = false;
  auto stopped = [this] {
    // The prompts go with the window: nobody is left to act on an answer,
    // and the process must not wait for them to time out.
    ended_ = true;
    std::lock_guard lock(mu_);
    hwnd_ = nullptr;
    running_ = false;
  };
  hInstance_ = GetModuleHandleW(nullptr);
  if (auto st = registerClasses(hInstance_); !st) {
    stopped();
    return st;
  }
  if (auto st = createWindows(); !st) {
    destroyWindows();
    stopped();
    return st;
  }
  {
    std::lock_guard lock(mu_);
    hwnd_ = mode_ == kQuickSupport ? main_ : hidden_;
  }
  drain();
  if (mode_ == kHost && !quitting_) startTray();

  base::Status result;
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == -1) {
      result = base::Fail(win::errnoErr("GetMessage", GetLastError()));
      break;
    }
    if (r == 0) break;
    if (settingsDialogMessage(msg)) continue;  // Tab, Enter and Escape in the settings window
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  {
    std::lock_guard lock(mu_);
    hwnd_ = nullptr;  // later posts only queue
  }
  destroyWindows();
  stopped();
  return result;
}

base::Status WinUI::createWindows() {
  if (mode_ == kHost) {
    hidden_ = CreateWindowExW(0, kHiddenClass, kHiddenTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, hInstance_,
                              nullptr);
    if (!hidden_) return base::Fail(win::errnoErr("CreateWindowEx(hidden)", GetLastError()));
    return {};
  }

  UINT dpi = dpiFor(nullptr);
  fonts_ = newUIFonts(dpi, *logger_);
  Size client = mainClientSize(static_cast<int>(dpi));
  constexpr DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  static_assert(style == 0x00CA0000);
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  Size outer{r.right - r.left, r.bottom - r.top};
  Point at = centreOn({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer);
  main_ = CreateWindowExW(0, kMainClass, kMainTitle, style, at.x, at.y, outer.width, outer.height, nullptr, nullptr,
                          hInstance_, nullptr);
  if (!main_) return base::Fail(win::errnoErr("CreateWindowEx(main)", GetLastError()));
  // On a monitor with another DPI the text follows that monitor; the size
  // follows only when Windows moves the window (WM_DPICHANGED).
  if (UINT own = dpiFor(main_); own != dpi) fonts_ = newUIFonts(own, *logger_);
  ShowWindow(main_, SW_SHOW);
  UpdateWindow(main_);
  SetForegroundWindow(main_);
  return {};
}

void WinUI::destroyWindows() {
  destroyBanner();
  destroyHostSettings();
  if (main_) DestroyWindow(main_);
  if (hidden_) DestroyWindow(hidden_);
  main_ = nullptr;
  hidden_ = nullptr;
  // Destroying posts a quit message of its own; it must not end the next Run.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  fonts_.reset();
}

LRESULT WinUI::mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd != main_) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT:
      paintMain();
      return 0;
    case WM_CLOSE: {
      std::function<void()> onExit;
      {
        std::lock_guard lock(mu_);
        onExit = onExit_;
      }
      if (onExit) onExit();
      quitting_ = true;
      destroyBanner();
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      main_ = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      fonts_ = newUIFonts(HIWORD(wp), *logger_);
      const RECT* s = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, s->left, s->top, s->right - s->left, s->bottom - s->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      invalidate();
      return 0;
    }
    case kMsgDrain:
      drain();
      return 0;
    case WM_TIMER:
      if (wp == kPromptTimer) {
        KillTimer(hwnd, kPromptTimer);
        if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT WinUI::hiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd != hidden_) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      stopTray();
      hidden_ = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      if (wp == kTrayTimer)
        updateTray();
      else
        hostTimer(wp);
      return 0;
    case kMsgTray:
      trayClicked(wp, lp);
      return 0;
    case kMsgDrain:
      drain();
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace platform
