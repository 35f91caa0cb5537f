// The host access window: the tenants this host is shared with, the direct
// access switch, a status line, and its own message loop on the calling
// thread. Loads and changes run on threads of their own and hand their result
// back through a one-slot channel and a posted message.
#include <windows.h>

#include <atomic>
#include <memory>

#include "base/chan.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "platform/host_dialogs.h"
#include "platform/hostsettings.h"
#include "platform/ui_layout.h"
#include "platform/win/desktop_dpi.h"
#include "platform/win/dialog_class.h"
#include "win/errors.h"
#include "platform/win/ui_fonts.h"
#include "platform/win/ui_text.h"

namespace platform {

namespace {

constexpr const wchar_t* kAccessClass = L"AmbervoltaHostAccess";
constexpr UINT kMsgResult = WM_APP + 2;
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;
static_assert(kStyle == 0x00C80000);
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

enum Control { ctlHeading, ctlList, ctlRevoke, ctlDirect, ctlToggle, ctlHint, ctlStatus, ctlRefresh, ctlClose };
constexpr int kListID = 121, kRevokeID = 122, kToggleID = 123, kRefreshID = 124;

struct ControlDef {
  const wchar_t* cls;
  const char* text;
  DWORD style;
  DWORD exStyle;
  int id;
  enum { headingFont, normalFont, hintFont } font;
};
constexpr ControlDef kControls[kHostAccessControls] = {
    {L"STATIC", "Freigegebene Mandanten", SS_NOPREFIX, 0, 0, ControlDef::headingFont},
    {L"LISTBOX", "", WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, WS_EX_CLIENTEDGE, kListID,
     ControlDef::normalFont},
    {L"BUTTON", "Freigabe widerrufen", WS_TABSTOP, 0, kRevokeID, ControlDef::normalFont},
    {L"STATIC", "Direktzugriff per Host-ID", SS_NOPREFIX, 0, 0, ControlDef::normalFont},
    {L"BUTTON", "Ändern", WS_TABSTOP, 0, kToggleID, ControlDef::normalFont},
    {L"STATIC", "Das Host-Kennwort bleibt erforderlich. Änderungen gelten für neue Verbindungen.", SS_NOPREFIX, 0, 0,
     ControlDef::hintFont},
    {L"STATIC", "", SS_NOPREFIX, 0, 0, ControlDef::hintFont},
    {L"BUTTON", "Aktualisieren", WS_TABSTOP, 0, kRefreshID, ControlDef::normalFont},
    {L"BUTTON", "Schließen", WS_TABSTOP, 0, IDCANCEL, ControlDef::normalFont},
};

using ResultChan = base::Chan<HostAccessResult>;

struct hostAccessWindow {
  const HostAccessDialog* cfg = nullptr;
  base::Context ctx = base::Context::Background();
  HWND hwnd = nullptr;
  HWND controls[kHostAccessControls] = {};
  std::unique_ptr<UIFonts> fonts;
  std::shared_ptr<ResultChan> result = std::make_shared<ResultChan>(1);
  std::optional<hostaccess::HostAccess> access;
  bool busy = false;
  base::Tasks* tasks = nullptr;
};

// The process's host access window; set atomically, read by the window procedure.
std::atomic<hostAccessWindow*> current{nullptr};

void text(hostAccessWindow& w, int index, const std::string& t) {
  SetWindowTextW(w.controls[index], utf16(t).c_str());
}

int selection(hostAccessWindow& w) {
  return static_cast<int>(SendMessageW(w.controls[ctlList], LB_GETCURSEL, 0, 0));
}

std::optional<std::string> selectedTenant(hostAccessWindow& w) {
  int i = selection(w);
  if (!w.access || i < 0 || static_cast<size_t>(i) >= w.access->Tenants.size()) return std::nullopt;
  return w.access->Tenants[static_cast<size_t>(i)];
}

void updateButtons(hostAccessWindow& w) {
  HostAccessButtons b = hostAccessButtons(w.busy, w.access, selection(w));
  EnableWindow(w.controls[ctlRefresh], b.refresh);
  EnableWindow(w.controls[ctlList], b.list);
  EnableWindow(w.controls[ctlToggle], b.toggle);
  EnableWindow(w.controls[ctlRevoke], b.revoke);
  // A disabled control cannot keep the keyboard: without this, Tab and Escape
  // would do nothing after a click on a button that a request then disabled.
  if (HWND f = GetFocus(); !f || !IsWindowEnabled(f)) SetFocus(w.controls[ctlClose]);
}

void refresh(hostAccessWindow& w, std::optional<hostaccess::HostAccessChange> change) {
  w.busy = true;
  updateButtons(w);
  text(w, ctlStatus, busyStatus(change.has_value()));
  HWND hwnd = w.hwnd;
  auto st = w.tasks->Go([ctx = w.ctx, cfg = *w.cfg, result = w.result, hwnd, change] {
    HostAccessResult r = refreshHostAccess(ctx, cfg, change);
    // complete: a result for a closed window is dropped.
    if (ctx.Done()) return;
    if (result->TrySend(std::move(r))) PostMessageW(hwnd, kMsgResult, 0, 0);
  });
  if (!st) {
    w.busy = false;
    text(w, ctlStatus, "Freigaben konnten nicht geladen werden.\n" + st.error().message());
    updateButtons(w);
  }
}

void render(hostAccessWindow& w, HostAccessResult r) {
  w.busy = false;
  w.access = std::move(r.access);
  std::string statusText = std::move(r.status);
  HWND lb = w.controls[ctlList];
  SendMessageW(lb, LB_RESETCONTENT, 0, 0);
  if (w.access) {
    for (const auto& t : w.access->Tenants) {
      LRESULT at = SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(utf16(t).c_str()));
      if (at == LB_ERR || at == LB_ERRSPACE) {
        SendMessageW(lb, LB_RESETCONTENT, 0, 0);
        w.access.reset();
        statusText = "Die Liste der Freigaben konnte nicht angezeigt werden.";
        break;
      }
    }
  }
  HostAccessLabels l = hostAccessLabels(w.access);
  text(w, ctlHeading, l.heading);
  text(w, ctlDirect, l.direct);
  text(w, ctlToggle, l.toggle);
  text(w, ctlStatus, statusText);
  updateButtons(w);
}

bool confirm(hostAccessWindow& w, std::string_view question) {
  int answer = MessageBoxW(w.hwnd, utf16(question).c_str(), utf16(kConfirmCaption).c_str(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer == 0) {
    text(w, ctlStatus, "Bestätigung konnte nicht geöffnet werden: " + win::errnoErr("MessageBox", GetLastError()).message());
    return false;
  }
  return answer == IDYES;
}

void layout(hostAccessWindow& w, UINT dpi) {
  auto fonts = newUIFonts(dpi, *base::Logger::Stderr());
  for (int i = 0; i < kHostAccessControls; i++) {
    HFONT f = kControls[i].font == ControlDef::headingFont ? fonts->heading.get()
              : kControls[i].font == ControlDef::hintFont  ? fonts->hint.get()
                                                            : fonts->normal.get();
    SendMessageW(w.controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    Place p = hostAccessControlPlace(i, static_cast<int>(dpi));
    MoveWindow(w.controls[i], p.x, p.y, p.width, p.height, TRUE);
  }
  w.fonts = std::move(fonts);  // the previous set goes only now, after no control uses it
}

void command(hostAccessWindow& w, int id, int code) {
  if (w.busy) return;
  switch (id) {
    case kListID:
      if (code == LBN_SELCHANGE) updateButtons(w);
      return;
    case kRefreshID:
      refresh(w, std::nullopt);
      return;
    case kRevokeID:
      if (auto tenant = selectedTenant(w); tenant && confirm(w, revokeQuestion(*tenant)))
        refresh(w, hostaccess::HostAccessChange{std::nullopt, *tenant});
      return;
    case kToggleID: {
      if (!w.access) return;
      bool on = !w.access->Direct;
      if (on && !confirm(w, kDirectOnQuestion)) return;
      refresh(w, hostaccess::HostAccessChange{on, ""});
      return;
    }
  }
}

LRESULT CALLBACK hostAccessWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  hostAccessWindow* w = current.load();
  if (!w || w->hwnd != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL) DestroyWindow(hwnd);
      else command(*w, LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      w->hwnd = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout(*w, LOWORD(wp));
      return 0;
    }
    case kMsgResult:
      if (auto r = w->result->TryRecv()) render(*w, std::move(*r));
      return 0;
    case WM_CTLCOLORSTATIC:
      return whiteStatic(reinterpret_cast<HDC>(wp));
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registered by the first Show.
DialogClass accessClass(kAccessClass, hostAccessWndProc);

base::Status create(hostAccessWindow& w, HINSTANCE inst) {
  UINT dpi = dpiFor(nullptr);
  Size client = hostAccessClientSize(static_cast<int>(dpi));
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  Size outer{r.right - r.left, r.bottom - r.top};
  Point at = centreOn({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer);
  HWND hwnd = CreateWindowExW(kExStyle, kAccessClass, L"Ambervolta Host – Freigaben", kStyle, at.x, at.y, outer.width,
                              outer.height, nullptr, nullptr, inst, nullptr);
  if (!hwnd) return base::Fail(win::errnoErr("CreateWindowEx(host access)", GetLastError()));
  w.hwnd = hwnd;
  for (int i = 0; i < kHostAccessControls; i++) {
    const ControlDef& c = kControls[i];
    w.controls[i] = CreateWindowExW(c.exStyle, c.cls, utf16(c.text).c_str(), WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0,
                                    0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), inst, nullptr);
    if (!w.controls[i]) {
      auto err = win::errnoErr("CreateWindowEx(host access control)", GetLastError());
      DestroyWindow(hwnd);
      return base::Fail(err);
    }
  }
  layout(w, dpiFor(hwnd));
  return {};
}

}  // namespace

base::Status HostAccessDialog::Show() const {
  if (!Load || !Change) return base::Fail("host access dialog: Load or Change missing");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Tasks tasks;  // declared after what its tasks use, so they are joined first on the way out
  hostAccessWindow w;
  w.cfg = this;
  w.ctx = ctx;
  w.tasks = &tasks;
  hostAccessWindow* none = nullptr;
  if (!current.compare_exchange_strong(none, &w)) return base::Fail("das Fenster für die Host-Freigaben ist bereits geöffnet");
  struct leave {
    hostAccessWindow& w;
    base::CancelFunc cancel;
    base::Tasks& tasks;
    ~leave() {
      if (w.hwnd) DestroyWindow(w.hwnd);
      current.store(nullptr);
      cancel();  // results still in flight are dropped
      tasks.Wait();
      w.fonts.reset();
      MSG m;
      PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
  } onReturn{w, cancel, tasks};

  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (auto st = accessClass.Register(inst); !st) return st;
  if (auto st = create(w, inst); !st) return st;

  refresh(w, std::nullopt);
  ShowWindow(w.hwnd, SW_SHOW);
  SetForegroundWindow(w.hwnd);
  SetFocus(w.controls[ctlClose]);

  return runDialogLoop(w.hwnd, "GetMessage(host access)");
}

}  // namespace platform
