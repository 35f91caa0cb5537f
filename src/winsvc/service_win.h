// Windows-only pieces of the service installation, for the service code and
// its tests.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/win/handle.h"

namespace winsvc {

using OwnedService = platform::Owned<SC_HANDLE, CloseServiceHandle>;

// Brings an open service to the stopped state within timeout.
base::Status stopService(SC_HANDLE service, base::Duration timeout);
// Allows services to generate Ctrl+Alt+Del (bit 1 of SoftwareSASGeneration).
base::Status enableSoftwareSAS();

// Applies a DACL to a folder (SetNamedSecurityInfoW for a file object);
// returns a Windows error code.
using DaclSetter = std::function<DWORD(const std::wstring& path, SECURITY_INFORMATION info, PACL dacl)>;
// ProtectDir with the call that applies the DACL given: Wine accepts the
// call but keeps no DACL on files, so tests there look at what is applied.
base::Status protectDirWith(const std::string& dir, const DaclSetter& setDacl);

inline constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

}  // namespace winsvc
