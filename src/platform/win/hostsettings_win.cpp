// Rights of the process, the raised start through the shell, and the error box
// of the host settings commands.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/hostsettings.h"
#include "platform/win/errors.h"
#include "platform/win/handle.h"
#include "platform/win/ui_text.h"

namespace platform {

const base::Error ErrCancelled = base::Sentinel("The operation was canceled by the user.");

bool ProcessElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  OwnedHandle token(raw);
  TOKEN_ELEVATION e{};
  DWORD n = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &n)) return false;
  return e.TokenIsElevated != 0;
}

base::Status RunElevated(const std::string& executable, const std::string& parameters) {
  SetLastError(0);
  auto h = ShellExecuteW(nullptr, L"runas", utf16(executable).c_str(), utf16(parameters).c_str(), nullptr,
                         SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(h) > 32) return {};
  DWORD code = GetLastError();
  if (code == ERROR_CANCELLED) return base::Fail(ErrCancelled);
  return base::Fail(errnoErr("ShellExecute", code));
}

void ShowErrorBox(const std::string& text, const std::string& title) {
  MessageBoxW(nullptr, utf16(text).c_str(), utf16(title).c_str(), MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
