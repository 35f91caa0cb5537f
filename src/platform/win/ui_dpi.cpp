#include "platform/win/ui_dpi.h"

namespace platform {

namespace {

// The per-monitor functions are missing on older Windows; look them up.
template <typename F>
F user32Proc(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

UINT uiDpiFor(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  static const auto forWindow = user32Proc<ForWindow>("GetDpiForWindow");
  static const auto forSystem = user32Proc<ForSystem>("GetDpiForSystem");
  if (hwnd && forWindow)
    if (UINT dpi = forWindow(hwnd)) return dpi;
  if (forSystem)
    if (UINT dpi = forSystem()) return dpi;
  HDC dc = GetDC(nullptr);
  if (!dc) return 96;
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace platform
