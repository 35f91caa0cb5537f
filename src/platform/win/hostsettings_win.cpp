// Rights of the process, the raised start through the shell, and the error box
// of the host settings commands.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include "platform/hostsettings.h"
#include "win/errors.h"
#include "win/handle.h"
#include "platform/win/ui_text.h"

namespace platform {

const base::Error ErrCancelled = base::Sentinel("The operation was canceled by the user.");

bool ProcessElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::OwnedHandle token(raw);
  TOKEN_ELEVATION e{};
  DWORD n = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &n)) return false;
  return e.TokenIsElevated != 0;
}

base::Status RunElevated(const std::string& executable, const std::string& parameters) {
  // The shell may hand the verb to COM objects; it asks for an apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = utf16(executable), params = utf16(parameters);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // NOASYNC: the caller ends right after; the shell must be done with the
  // start (and its elevation prompt) before that.
  sei.fMask = SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = file.c_str();
  sei.lpParameters = params.c_str();
  sei.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&sei);
  DWORD code = ok ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (ok) return {};
  if (code == ERROR_CANCELLED) return base::Fail(ErrCancelled);
  return base::Fail(win::errnoErr("ShellExecuteEx", code));
}

void ShowErrorBox(const std::string& text, const std::string& title) {
  MessageBoxW(nullptr, utf16(text).c_str(), utf16(title).c_str(), MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
