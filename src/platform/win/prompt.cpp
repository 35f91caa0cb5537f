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

// How often the box looks at its deadline and at whether it was abandoned.
constexpr UINT kCheckMillis = 100;

// The box this thread shows; one box per thread at a time.
struct Box {
  std::wstring caption;
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* abandoned;
};
thread_local const Box* box = nullptr;

BOOL CALLBACK endBox(HWND hwnd, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (std::wstring_view(cls) != L"#32770") return TRUE;
  int n = GetWindowTextLengthW(hwnd);
  std::wstring title(static_cast<size_t>(n), L'\0');
  GetWindowTextW(hwnd, title.data(), n + 1);
  if (title != box->caption) return TRUE;
  EndDialog(hwnd, kTimedOut);
  return FALSE;
}

// Runs inside the box's own message loop, on this thread.
void CALLBACK check(HWND, UINT, UINT_PTR id, DWORD) {
  if (!box) return;
  if (std::chrono::steady_clock::now() < box->deadline && !box->abandoned->load()) return;
  KillTimer(nullptr, id);
  EnumThreadWindows(GetCurrentThreadId(), endBox, 0);
}

}  // namespace

bool askYesNo(const std::string& message, const std::string& caption, std::chrono::milliseconds timeout,
              const std::atomic<bool>& abandoned) {
  const std::wstring text = utf16(message);
  uint32_t ms = promptMillis(timeout);
  if (ms == 0 || abandoned) return false;

  // MessageBoxTimeoutW closes the box itself on Windows, but some systems
  // (Wine) ignore its time-out, and a plain MessageBoxW has none: a timer of
  // this thread ends the box at the deadline in every case, and as soon as
  // the window that asked has gone.
  const Box mine{utf16(caption), std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), &abandoned};
  box = &mine;
  UINT_PTR timer = SetTimer(nullptr, 0, kCheckMillis, check);
  int answer;
  if (auto withTimeout = messageBoxTimeout())
    answer = withTimeout(nullptr, text.c_str(), mine.caption.c_str(), kStyle, 0, ms);
  else
    answer = MessageBoxW(nullptr, text.c_str(), mine.caption.c_str(), kStyle);
  if (timer) KillTimer(nullptr, timer);
  box = nullptr;
  // A Yes that races with the window's end counts for nothing: nobody is
  // there any more to run the session.
  return answer == IDYES && !abandoned;
}

}  // namespace platform
