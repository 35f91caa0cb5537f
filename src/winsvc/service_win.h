// Windows-only pieces of the service installation, for the service code and
// its tests.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "win/handle.h"

namespace winsvc {

using OwnedService = win::Owned<SC_HANDLE, CloseServiceHandle>;

// Brings an open service to the stopped state within timeout.
base::Status stopService(SC_HANDLE service, base::Duration timeout);
// Allows services to generate Ctrl+Alt+Del (bit 1 of SoftwareSASGeneration).
base::Status enableSoftwareSAS();

// The system calls of ProtectDir, one method each. Wine accepts them but
// keeps neither owners nor DACLs on files, so tests look at what is applied.
class SecurityCalls {
 public:
  virtual ~SecurityCalls() = default;
  // SetNamedSecurityInfoW for a file object (owner or DACL may be null); a
  // Windows error code.
  virtual DWORD SetSecurity(const std::wstring& path, SECURITY_INFORMATION info, PSID owner, PACL dacl) = 0;
  // GetFileAttributesW: the attributes of a link itself, not of its target;
  // INVALID_FILE_ATTRIBUTES when there is nothing.
  virtual DWORD Attributes(const std::wstring& path) = 0;
  // RemoveDirectoryW for a directory link (a junction too), DeleteFileW for
  // a file link: both remove the link, never its target. A Windows error code.
  virtual DWORD RemoveLink(const std::wstring& path, bool directory) = 0;
};
// ProtectDir with the calls given.
base::Status protectDirWith(const std::string& dir, SecurityCalls& calls);

inline constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

}  // namespace winsvc
