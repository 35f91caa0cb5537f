// Prints the text in Notepad's editing area as UTF-8 on standard output, read
// from outside with WM_GETTEXT, for tests that type into Notepad through the
// agent. Exit status 1 when no Notepad window is there.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  HWND notepad = FindWindowW(L"Notepad", nullptr);
  HWND edit = notepad ? FindWindowExW(notepad, nullptr, L"Edit", nullptr) : nullptr;
  if (!edit) return 1;
  wchar_t buf[4096] = {};
  SendMessageTimeoutW(edit, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
  int n = WideCharToMultiByte(CP_UTF8, 0, buf, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, buf, -1, text.data(), n, nullptr, nullptr);
  std::fputs(text.c_str(), stdout);
  return 0;
}
