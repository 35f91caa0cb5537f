// The window class of a host settings dialog: the program's icon, the arrow
// cursor and the window's own white behind every text.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "base/error.h"

namespace platform {

class DialogClass {
 public:
  DialogClass(const wchar_t* name, WNDPROC proc) : name_(name), proc_(proc) {}

  // Registers the class once per process; a failure is kept and returned to
  // every later caller.
  base::Status Register(HINSTANCE inst);

 private:
  const wchar_t* name_;
  WNDPROC proc_;
  std::once_flag once_;
  base::Status result_;
};

// Runs the thread's messages until WM_QUIT, with the dialog keys (Tab, Enter,
// Escape) for the window in hwnd while it is open; a failing GetMessage is
// reported under op.
base::Status runDialogLoop(const HWND& hwnd, const std::string& op);

// The answer to WM_CTLCOLORSTATIC: the text is drawn on the window's white.
LRESULT whiteStatic(HDC dc);

}  // namespace platform
