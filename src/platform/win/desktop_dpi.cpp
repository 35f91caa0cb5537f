// Process start-up (DPI awareness) and DPI queries. The per-monitor functions
// are missing on older Windows, so they are looked up by name.
#include "platform/win/desktop_dpi.h"

#include "platform/desktop.h"

namespace platform {

namespace {

template <typename F>
F user32Proc(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

void Init() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAware = BOOL(WINAPI*)();
  // The manifest asks for the same; this covers a missing or ignored manifest.
  if (auto set = user32Proc<SetContext>("SetProcessDpiAwarenessContext"))
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  if (auto set = user32Proc<SetAware>("SetProcessDPIAware")) set();
}

UINT dpiFor(HWND hwnd) {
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
