#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>

#include "base/text.h"
#include "win/errors.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

// A known folder's path, or the environment variable's value, or empty.
std::pair<std::string, std::string> folderSources(REFKNOWNFOLDERID id, const wchar_t* envName) {
  std::string known;
  PWSTR p = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) known = base::Narrow(p);
  CoTaskMemFree(p);
  std::string env;
  if (known.empty()) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(envName, buf, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) env = base::Narrow(std::wstring_view(buf, n));
  }
  return {known, env};
}

class RealSecurityCalls final : public SecurityCalls {
 public:
  DWORD SetSecurity(const std::wstring& path, SECURITY_INFORMATION info, PSID owner, PACL dacl) override {
    return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, info, owner, nullptr, dacl,
                                 nullptr);
  }
  DWORD Attributes(const std::wstring& path) override { return ::GetFileAttributesW(path.c_str()); }
  DWORD RemoveLink(const std::wstring& path, bool directory) override {
    BOOL ok = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return ok ? ERROR_SUCCESS : GetLastError();
  }
};

// Lets the installer take over a folder whose owner shut the
// Administrators out: taking ownership needs the privilege enabled in the
// token. A failure shows in the calls that need it.
void enableTakeOwnership() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &tp.Privileges[0].Luid))
    AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  CloseHandle(token);
}

bool isLink(DWORD attrs) { return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT); }
bool isDir(DWORD attrs) { return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY); }

// The owner first: taking ownership gives the right to rewrite the DACL,
// which the old owner's DACL may not grant.
base::Status takeOver(SecurityCalls& calls, const std::wstring& path, PSID owner, PACL dacl, bool top) {
  DWORD rc = calls.SetSecurity(path, OWNER_SECURITY_INFORMATION, owner, nullptr);
  if (rc == ERROR_SUCCESS) {
    SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION | (top ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    rc = calls.SetSecurity(path, info, nullptr, dacl);
  }
  if (rc != ERROR_SUCCESS) return base::Fail(win::errnoErr("SetNamedSecurityInfo(" + base::Narrow(path) + ")", rc));
  return {};
}

// Everything below dir: links are removed, files and folders get the owner
// and only the entries they inherit (an empty DACL, unprotected).
base::Status resetChildren(SecurityCalls& calls, const std::filesystem::path& dir, PSID owner, PACL empty) {
  std::error_code ec;
  std::vector<std::filesystem::path> children;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) return base::Fail("list " + base::PathText(dir) + ": " + ec.message());
  for (const auto& child : children) {
    std::wstring path = child.wstring();
    DWORD attrs = calls.Attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
    if (isLink(attrs)) {
      if (DWORD rc = calls.RemoveLink(path, isDir(attrs)); rc != ERROR_SUCCESS)
        return base::Fail(win::errnoErr("remove link " + base::Narrow(path), rc));
      continue;
    }
    if (auto st = takeOver(calls, path, owner, empty, false); !st) return st;
    if (isDir(attrs)) {
      if (auto st = resetChildren(calls, child, owner, empty); !st) return st;
    }
  }
  return {};
}

}  // namespace

std::string ConfigDir() {
  auto [known, env] = folderSources(FOLDERID_ProgramData, L"ProgramData");
  return configDirFrom(known, env);
}

std::string ProgramDir() {
  auto [known, env] = folderSources(FOLDERID_ProgramFiles, L"ProgramFiles");
  return programDirFrom(known, env);
}

std::string InstalledExePath() { return ProgramDir() + "\\ambervolta-agent.exe"; }

std::string UpdateStatusPath() { return ConfigDir() + "\\update-status.json"; }

base::Status ProtectDir(const std::string& dir) {
  enableTakeOwnership();
  RealSecurityCalls calls;
  return protectDirWith(dir, calls);
}

base::Status protectDirWith(const std::string& dir, SecurityCalls& calls) {
  std::wstring path = base::Widen(dir);
  // A link in the folder's place would carry the access list to its target.
  if (DWORD attrs = calls.Attributes(path); isLink(attrs)) {
    if (DWORD rc = calls.RemoveLink(path, isDir(attrs)); rc != ERROR_SUCCESS)
      return base::Fail(win::errnoErr("remove link " + dir, rc));
  }
  std::error_code ec;
  std::filesystem::create_directories(base::PathOf(dir), ec);
  if (ec) return base::Fail("mkdir " + dir + ": " + ec.message());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return base::Fail(win::errnoErr("security descriptor", GetLastError()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl ||
      !GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner) {
    LocalFree(sd);
    return base::Fail(win::errnoErr("security descriptor DACL", ERROR_OBJECT_NOT_FOUND));
  }
  alignas(DWORD) BYTE emptyBuf[sizeof(ACL)];
  auto* empty = reinterpret_cast<PACL>(emptyBuf);
  InitializeAcl(empty, sizeof emptyBuf, ACL_REVISION);
  auto st = takeOver(calls, path, owner, dacl, true);
  if (st) st = resetChildren(calls, base::PathOf(dir), owner, empty);
  LocalFree(sd);
  return st;
}

}  // namespace winsvc
