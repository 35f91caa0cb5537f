#include "win/errors.h"

#include "base/text.h"

namespace win {

base::Error errnoErr(const std::string& op, DWORD code) {
  if (code == 0) return base::Error(op + " failed");
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0,
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
    text = base::Narrow(w);
  } else {
    text = "Winapi error #" + std::to_string(code);
  }
  if (buf) LocalFree(buf);
  return base::Error(op + ": " + text);
}

}  // namespace win
