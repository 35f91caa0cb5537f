#include <windows.h>

#include "base/text.h"
#include "inventory/script_file.h"
#include "win/errors.h"

namespace inventory {

namespace {

base::Error winErr(const std::string& what, DWORD code) {
  base::Error e = win::errnoErr(what, code);
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return base::WrapText(e.message(), ErrScriptExists);
  return e;
}

}  // namespace

base::Status createScript(const std::string& path, std::string_view bytes) {
  std::wstring wide = base::Widen(path);
  // CREATE_NEW fails on anything at the name, a link included; the file
  // takes the protected folder's inherited access rules.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(winErr("create " + path, GetLastError()));
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) {
      base::Error err = winErr("write " + path, GetLastError());
      CloseHandle(h);
      DeleteFileW(wide.c_str());
      return base::Fail(err);
    }
    bytes.remove_prefix(n);
  }
  if (!CloseHandle(h)) {
    base::Error err = winErr("close " + path, GetLastError());
    DeleteFileW(wide.c_str());
    return base::Fail(err);
  }
  return {};
}

void removeScript(const std::string& path) { DeleteFileW(base::Widen(path).c_str()); }

}  // namespace inventory
