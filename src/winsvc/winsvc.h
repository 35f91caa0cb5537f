// The Windows service "Ambervolta": its installation and removal, and the
// machine-wide configuration folder where the service and its helper keep
// their files.
#pragma once

#include <string>

#include "base/error.h"

namespace winsvc {

inline constexpr const wchar_t* kServiceName = L"Ambervolta";

// The ProgramData folder joined with "Ambervolta". Never fails.
std::string ConfigDir();
// Creates dir and gives it a protected access list: full access for
// LocalSystem and Administrators, inherited by everything inside, nobody else.
base::Status ProtectDir(const std::string& dir);
// ConfigDir joined with "update-status.json".
std::string UpdateStatusPath();

// Registers the service for exe (or updates it in place), sets its recovery
// actions, allows software Ctrl+Alt+Del and starts it.
base::Status Install(const std::string& exe);
// Stops and deletes the service; succeeds when there is none.
base::Status Uninstall();

// ---- pieces shared by the service code (portable, for tests) ----

// One argument quoted by the Windows command-line rules (unchanged when it
// needs no quoting).
std::string QuoteArg(const std::string& arg);
// The service's binary path for exe: the quoted path and " --mode=host".
std::string serviceBinaryPath(const std::string& exe);
// The folder from the known ProgramData folder, else from the environment
// variable, else "C:\ProgramData"; joined with "Ambervolta".
std::string configDirFrom(const std::string& knownFolder, const std::string& envValue);

}  // namespace winsvc
