// A window's class name and text, and the room its text needs, for the tests
// that look at real windows.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring className(HWND hwnd) {
  wchar_t buf[64] = {};
  GetClassNameW(hwnd, buf, 64);
  return buf;
}

inline std::wstring windowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring s(static_cast<size_t>(n), L'\0');
  GetWindowTextW(hwnd, s.data(), n + 1);
  return s;
}

// The size in pixels that the control's text needs in its own font, wrapped at
// the control's width as a static control wraps it.
inline SIZE textExtent(HWND control) {
  RECT c;
  GetClientRect(control, &c);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  std::wstring text = windowText(control);
  RECT need{0, 0, c.right, 0};
  DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {need.right, need.bottom};
}
