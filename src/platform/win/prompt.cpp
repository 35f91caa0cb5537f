#include "platform/win/prompt.h"

#include <windows.h>

#include "platform/ui_layout.h"
#include "platform/win/ui_text.h"

namespace platform {

namespace {

// What MessageBoxTimeoutW returns when its time is up.
constexpr int kTimedOut = 32000;

// Yes and No, a question mark, No preselected so that a stray Enter refuses,
// above every other window and brought to the front.
constexpr UINT kStyle = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(kStyle == 0x00051124);

using MessageBoxTimeout = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

MessageBoxTimeout messageBoxTimeout() {
  static const auto fn = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<MessageBoxTimeout>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxTimeoutW")))
                  : nullptr;
  }();
  return fn;
}

// The caption of the box this thread shows; one box per thread at a time.
thread_local const std::wstring* boxCaption = nullptr;

BOOL CALLBACK endBox(HWND hwnd, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (std::wstring_view(cls) != L"#32770") return TRUE;
  int n = GetWindowTextLengthW(hwnd);
  std::wstring title(static_cast<size_t>(n), L'\0');
  GetWindowTextW(hwnd, title.data(), n + 1);
  if (title != *boxCaption) return TRUE;
  EndDialog(hwnd, kTimedOut);
  return FALSE;
}

// Runs inside the box's own message loop, on this thread.
void CALLBACK timeUp(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (boxCaption) EnumThreadWindows(GetCurrentThreadId(), endBox, 0);
}

}  // namespace

bool askYesNo(const std::string& message, const std::string& caption, std::chrono::milliseconds timeout) {
  const std::wstring text = utf16(message);
  const std::wstring title = utf16(caption);
  uint32_t ms = promptMillis(timeout);
  if (ms == 0) return false;

  // MessageBoxTimeoutW closes the box itself on Windows, but some systems
  // (Wine) ignore its time-out, and a plain MessageBoxW has none: a timer of
  // this thread ends the box at the deadline in every case.
  boxCaption = &title;
  UINT_PTR timer = SetTimer(nullptr, 0, ms, timeUp);
  int answer;
  if (auto withTimeout = messageBoxTimeout())
    answer = withTimeout(nullptr, text.c_str(), title.c_str(), kStyle, 0, ms);
  else
    answer = MessageBoxW(nullptr, text.c_str(), title.c_str(), kStyle);
  if (timer) KillTimer(nullptr, timer);
  boxCaption = nullptr;
  return answer == IDYES;
}

}  // namespace platform
