#include "platform/win/dialog_class.h"

#include "base/text.h"
#include "win/errors.h"

namespace platform {

namespace {

HICON dialogIcon(HINSTANCE inst) {
  if (HICON icon = LoadIconW(inst, L"APP")) return icon;
  return LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

base::Status DialogClass::Register(HINSTANCE inst) {
  std::call_once(once_, [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc_;
    wc.hInstance = inst;
    wc.hIcon = dialogIcon(inst);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name_;
    if (!RegisterClassExW(&wc)) result_ = base::Fail(win::errnoErr("RegisterClassEx " + base::Narrow(name_), GetLastError()));
  });
  return result_;
}

base::Status runDialogLoop(const HWND& hwnd, const std::string& op) {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == -1) return base::Fail(win::errnoErr(op, GetLastError()));
    if (r == 0) return {};
    if (hwnd && IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT whiteStatic(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace platform
