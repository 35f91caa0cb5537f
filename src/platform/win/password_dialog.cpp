// The host password dialog: two password fields, a status line and its own
// message loop on the calling thread. The typed secrets live only as long as
// one submit; every copy this code makes is overwritten.
#include <windows.h>

#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "platform/hostsettings.h"
#include "platform/ui_layout.h"
#include "platform/win/desktop_dpi.h"
#include "platform/win/dialog_class.h"
#include "win/errors.h"
#include "platform/win/ui_fonts.h"
#include "platform/win/ui_text.h"

namespace platform {

namespace {

constexpr const wchar_t* kPasswordClass = L"AmbervoltaHostPassword";
constexpr int kFirstID = 10, kSecondID = 11;
constexpr int kMaxSecret = 512;  // characters per field
constexpr COLORREF kRefused = RGB(0xC4, 0x2B, 0x1C);
constexpr COLORREF kStored = RGB(0x10, 0x7C, 0x10);
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

struct passwordDialog {
  const HostPasswordDialog* cfg = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<UIFonts> fonts;
  HWND first = nullptr, second = nullptr;
  HWND status = nullptr;
  HWND ok = nullptr, cancel = nullptr;
  COLORREF statusColor = kRefused;
  bool done = false;
};

// The process's password dialog; the window procedure finds it here.
std::mutex currentMu;
passwordDialog* current = nullptr;

passwordDialog* currentDialog() {
  std::lock_guard lock(currentMu);
  return current;
}

void wipe(std::string& s) {
  if (!s.empty()) SecureZeroMemory(s.data(), s.size());
  s.clear();
}

// The field's text as UTF-8; the UTF-16 buffer it was read into is
// overwritten before it is freed.
std::string readSecret(HWND field) {
  int n = GetWindowTextLengthW(field);
  if (n <= 0) return "";
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(field, buf.data(), n + 1);
  std::string out;
  if (got > 0) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buf.data(), got, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      out.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, buf.data(), got, out.data(), bytes, nullptr, nullptr);
    }
  }
  SecureZeroMemory(buf.data(), buf.size() * sizeof(wchar_t));
  return out;
}

void setStatus(passwordDialog& d, const std::string& text, COLORREF color) {
  d.statusColor = color;
  SetWindowTextW(d.status, utf16(text).c_str());
  InvalidateRect(d.status, nullptr, TRUE);
}

void submit(passwordDialog& d) {
  if (d.done) {
    DestroyWindow(d.hwnd);
    return;
  }
  std::string first = readSecret(d.first), second = readSecret(d.second);
  base::Status st = d.cfg->Submit(first, second);
  wipe(first);
  wipe(second);
  SetWindowTextW(d.first, L"");
  SetWindowTextW(d.second, L"");
  if (!st) {
    setStatus(d, st.error().message(), kRefused);
    SetFocus(d.first);
    return;
  }
  d.done = true;
  setStatus(d, d.cfg->Success, kStored);
  EnableWindow(d.first, FALSE);
  EnableWindow(d.second, FALSE);
  ShowWindow(d.cancel, SW_HIDE);
  SetWindowTextW(d.ok, L"Schließen");
  SetFocus(d.ok);
}

LRESULT CALLBACK passwordWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  passwordDialog* d = currentDialog();
  if (!d || d->hwnd != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) submit(*d);
      else if (LOWORD(wp) == IDCANCEL) DestroyWindow(hwnd);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      d->hwnd = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      if (reinterpret_cast<HWND>(lp) == d->status) SetTextColor(dc, d->statusColor);
      return whiteStatic(dc);
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registered by the first Show.
DialogClass passwordClass(kPasswordClass, passwordWndProc);

HWND child(passwordDialog& d, HINSTANCE inst, const wchar_t* cls, const std::string& text, PasswordControl c,
           DWORD style, DWORD exStyle, int id, HFONT font) {
  Place p = passwordControlPlace(c, static_cast<int>(d.fonts->dpi));
  HWND h = CreateWindowExW(exStyle, cls, utf16(text).c_str(), WS_CHILD | WS_VISIBLE | style, p.x, p.y, p.width,
                           p.height, d.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
  if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return h;
}

base::Status create(passwordDialog& d, HINSTANCE inst) {
  UINT dpi = dpiFor(nullptr);
  d.fonts = newUIFonts(dpi, *base::Logger::Stderr());
  Size client = passwordClientSize(static_cast<int>(dpi));
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  Size outer{r.right - r.left, r.bottom - r.top};
  Point at = centreOn({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer);
  HWND hwnd = CreateWindowExW(kExStyle, kPasswordClass, utf16(d.cfg->Title).c_str(), kStyle, at.x, at.y, outer.width,
                              outer.height, nullptr, nullptr, inst, nullptr);
  if (!hwnd) return base::Fail(win::errnoErr("CreateWindowEx(password)", GetLastError()));
  d.hwnd = hwnd;

  HFONT heading = d.fonts->heading.get(), normal = d.fonts->normal.get(), hint = d.fonts->hint.get();
  const DWORD field = WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL;
  child(d, inst, L"STATIC", d.cfg->Heading, PasswordControl::heading, SS_NOPREFIX, 0, 0, heading);
  child(d, inst, L"STATIC", d.cfg->Text, PasswordControl::explanation, SS_NOPREFIX, 0, 0, normal);
  child(d, inst, L"STATIC", "Neues Host-Kennwort", PasswordControl::firstLabel, SS_NOPREFIX, 0, 0, normal);
  d.first = child(d, inst, L"EDIT", "", PasswordControl::first, field, WS_EX_CLIENTEDGE, kFirstID, normal);
  child(d, inst, L"STATIC", "Kennwort wiederholen", PasswordControl::secondLabel, SS_NOPREFIX, 0, 0, normal);
  d.second = child(d, inst, L"EDIT", "", PasswordControl::second, field, WS_EX_CLIENTEDGE, kSecondID, normal);
  d.status = child(d, inst, L"STATIC", "", PasswordControl::status, SS_NOPREFIX, 0, 0, hint);
  d.ok = child(d, inst, L"BUTTON", "Speichern", PasswordControl::ok, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK, normal);
  d.cancel = child(d, inst, L"BUTTON", "Abbrechen", PasswordControl::cancel, WS_TABSTOP, 0, IDCANCEL, normal);
  if (!d.first || !d.second || !d.status || !d.ok || !d.cancel) {
    DestroyWindow(hwnd);
    return base::Fail("password dialog: controls could not be created");
  }
  SendMessageW(d.first, EM_SETLIMITTEXT, kMaxSecret, 0);
  SendMessageW(d.second, EM_SETLIMITTEXT, kMaxSecret, 0);

  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);
  SetFocus(d.first);
  return {};
}

}  // namespace

base::Result<bool> HostPasswordDialog::Show() const {
  if (!Submit) return base::Fail("password dialog: Submit missing");
  // Every window of the dialog belongs to this thread, which runs its loop.
  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (auto st = passwordClass.Register(inst); !st) return base::Fail(st.error());

  passwordDialog d;
  d.cfg = this;
  {
    std::lock_guard lock(currentMu);
    if (current) return base::Fail("password dialog already open");
    current = &d;
  }
  struct forget {
    ~forget() {
      std::lock_guard lock(currentMu);
      current = nullptr;
    }
  } forgetOnReturn;

  if (auto st = create(d, inst); !st) {
    // A window destroyed during create has posted its quit message: take it
    // out, so that it does not end the caller's next loop.
    MSG m;
    PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return base::Fail(st.error());
  }

  base::Status loop = runDialogLoop(d.hwnd, "GetMessage");
  if (d.hwnd) DestroyWindow(d.hwnd);
  d.fonts.reset();
  if (!loop) return base::Fail(loop.error());
  return d.done;
}

}  // namespace platform
