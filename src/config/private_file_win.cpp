#include <windows.h>

#include "base/text.h"
#include "config/config.h"
#include "config/private_file.h"
#include "win/errors.h"

namespace config {

namespace {

base::Error opErr(const std::string& op, const std::string& path, DWORD code) {
  base::Error e = win::errnoErr(op + " " + path, code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return base::WrapText(e.message(), ErrNotExist);
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return base::WrapText(e.message(), ErrExist);
  return e;
}

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

NewFile::~NewFile() {
  if (h_ != -1) CloseHandle(handleOf(h_));
}

base::Status NewFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(handleOf(h_), bytes.data(), chunk, &n, nullptr))
      return base::Fail(win::errnoErr("write", GetLastError()));
    bytes.remove_prefix(n);
  }
  return {};
}

base::Status NewFile::Close() {
  HANDLE h = handleOf(h_);
  h_ = -1;
  if (!CloseHandle(h)) return base::Fail(win::errnoErr("close", GetLastError()));
  return {};
}

base::Result<NewFile> createNew(const std::string& path) {
  // The new file takes the folder's inherited access rules.
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(opErr("open", path, GetLastError()));
  return NewFile(reinterpret_cast<intptr_t>(h));
}

base::Status renameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(base::Widen(from).c_str(), base::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return base::Fail(win::errnoErr("rename " + from + " " + to, GetLastError()));
  return {};
}

void removeQuietly(const std::string& path) { DeleteFileW(base::Widen(path).c_str()); }

base::Result<std::string> readWholeFile(const std::string& path) {
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(opErr("open", path, GetLastError()));
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      return base::Fail(opErr("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

}  // namespace config
