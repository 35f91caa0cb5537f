// DPI of the user interface's windows.
#pragma once

#include <windows.h>

namespace platform {

// The window's DPI (hwnd may be null: the system's), else the screen's, else 96.
// Stays private to the user interface until the desktop's dpiFor is part of
// every Windows build; then this becomes a call to it.
UINT uiDpiFor(HWND hwnd);

}  // namespace platform
