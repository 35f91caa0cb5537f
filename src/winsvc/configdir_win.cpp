#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>

#include "base/text.h"
#include "platform/win/errors.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

std::string ConfigDir() {
  std::string known;
  PWSTR p = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &p)) && p) known = base::Narrow(p);
  CoTaskMemFree(p);
  std::string env;
  if (known.empty()) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"ProgramData", buf, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) env = base::Narrow(std::wstring_view(buf, n));
  }
  return configDirFrom(known, env);
}

std::string UpdateStatusPath() { return ConfigDir() + "\\update-status.json"; }

base::Status ProtectDir(const std::string& dir) {
  return protectDirWith(dir, [](const std::wstring& path, SECURITY_INFORMATION info, PACL dacl) {
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, info, nullptr, nullptr, dacl,
                                 nullptr);
  });
}

base::Status protectDirWith(const std::string& dir, const DaclSetter& setDacl) {
  std::error_code ec;
  std::filesystem::create_directories(base::PathOf(dir), ec);
  if (ec) return base::Fail("mkdir " + dir + ": " + ec.message());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &sd, nullptr))
    return base::Fail(platform::errnoErr("security descriptor", GetLastError()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
    LocalFree(sd);
    return base::Fail(platform::errnoErr("security descriptor DACL", ERROR_OBJECT_NOT_FOUND));
  }
  std::wstring path = base::Widen(dir);
  DWORD rc = setDacl(path, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, dacl);
  LocalFree(sd);
  if (rc != ERROR_SUCCESS) return base::Fail(platform::errnoErr("SetNamedSecurityInfo(" + dir + ")", rc));
  return {};
}

}  // namespace winsvc
