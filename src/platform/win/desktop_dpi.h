// DPI of windows, shared by the desktop and the user interface.
#pragma once

#include <windows.h>

namespace platform {

// The DPI to lay out a window with (hwnd may be null): the window's own, else
// the system's, else the screen's, else 96.
UINT dpiFor(HWND hwnd);

}  // namespace platform
