#include <windows.h>
#include <shellapi.h>

#include "base/text.h"
#include "platform/sys.h"
#include "win/errors.h"

namespace platform {

std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return out;
  for (int i = 1; i < n; i++) out.push_back(base::Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(win::errnoErr("GetModuleFileNameW", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return base::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string Hostname() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return base::Narrow(std::wstring_view(buf, n));
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring w(buf, n);
  while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return base::Narrow(w);
}

base::Status OpenBrowser(const std::string& address) {
  std::wstring w = base::Widen(address);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return base::Fail("ShellExecuteW: error " + std::to_string(r));
  return {};
}

}  // namespace platform
