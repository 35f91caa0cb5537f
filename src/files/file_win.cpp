#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "files/file.h"
#include "files/files.h"

namespace files {

const base::Error ErrTaken = base::Sentinel("file exists");

namespace {

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n && buf) {
    s = base::Narrow(std::wstring_view(buf, n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  }
  LocalFree(buf);
  if (s.empty()) s = "error " + std::to_string(code);
  return s;
}

base::Error sysErr(const std::string& op, const std::string& path, DWORD code) {
  return base::Error(op + " " + path + ": " + systemText(code));
}

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    h_ = o.h_;
    o.h_ = kNone;
  }
  return *this;
}

base::Result<File> File::CreateNew(const std::string& path) {
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(sysErr("open", path, GetLastError()));
  return File(reinterpret_cast<intptr_t>(h));
}

base::Result<File> File::OpenRead(const std::string& path, int64_t& size) {
  // Backup semantics so that a folder opens too and gets the German answer
  // instead of "access denied".
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(sysErr("open", path, GetLastError()));
  File f(reinterpret_cast<intptr_t>(h));
  if (GetFileType(h) != FILE_TYPE_DISK) return base::Fail("keine reguläre Datei");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return base::Fail(sysErr("stat", path, GetLastError()));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return base::Fail("keine reguläre Datei");
  size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return f;
}

base::Status File::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(handleOf(h_), data.data(), part, &done, nullptr))
      return base::Fail(base::Error("write: " + systemText(GetLastError())));
    data.remove_prefix(done);
  }
  return {};
}

base::Result<size_t> File::Read(std::span<char> buf) {
  DWORD done = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!ReadFile(handleOf(h_), buf.data(), want, &done, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return base::Fail(base::Error("read: " + systemText(err)));
  }
  return static_cast<size_t>(done);
}

base::Status File::Close() {
  if (h_ == kNone) return {};
  HANDLE h = handleOf(h_);
  h_ = kNone;
  if (!CloseHandle(h)) return base::Fail(base::Error("close: " + systemText(GetLastError())));
  return {};
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails instead of being
  // overwritten.
  if (MoveFileExW(base::Widen(from).c_str(), base::Widen(to).c_str(), 0)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return base::Fail(ErrTaken);
  return base::Fail(sysErr("rename", from, err));
}

void RemoveFile(const std::string& path) { DeleteFileW(base::Widen(path).c_str()); }

base::Result<bool> IsFree(const std::string& path) {
  if (GetFileAttributesW(base::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
  return base::Fail(sysErr("stat", path, err));
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

base::Status MakePrivateDirs(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(base::PathOf(folder), ec);
  if (ec) return base::Fail(base::Error("mkdir " + folder + ": " + ec.message()));
  return {};
}

bool ValidPath(std::string_view path) { return ValidPathWindows(path); }

}  // namespace files
