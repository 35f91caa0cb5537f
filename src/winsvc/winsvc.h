// The Windows service "Ambervolta": its installation and removal, and the
// machine-wide configuration folder where the service and its helper keep
// their files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace winsvc {

inline constexpr const wchar_t* kServiceName = L"Ambervolta";

// The ProgramData folder joined with "Ambervolta". Never fails.
std::string ConfigDir();
// The program folder, the Program Files folder joined with "Ambervolta":
// install copies the executable there and the service runs that copy, never
// the downloaded file (which an ordinary user may replace). Never fails.
std::string ProgramDir();
// ProgramDir joined with "ambervolta-agent.exe".
std::string InstalledExePath();
// Creates dir and takes it over: owner Administrators, a protected access
// list (full access for LocalSystem and Administrators, inherited by
// everything inside, nobody else), and everything already inside reset to
// that owner and to the inherited entries only. Links inside (and a link in
// place of dir) are removed, never followed. For the configuration and the
// program folder alike.
base::Status ProtectDir(const std::string& dir);
// ConfigDir joined with "update-status.json".
std::string UpdateStatusPath();

// Registers the service for installed (or updates it in place), with exe
// copied there once a running service has stopped (installed's folder must
// exist; nothing is copied when exe is installed itself), sets its recovery
// actions, allows software Ctrl+Alt+Del and starts it. The installer passes
// InstalledExePath.
base::Status Install(const std::string& exe, const std::string& installed);
// Stops and deletes the service; succeeds when there is none. A service
// that does not stop is still deleted (Windows removes it once it has ended)
// and the stop error is returned.
base::Status Uninstall();
// Removes the program folder. The executable of this very process (uninstall
// started from the program folder) cannot delete itself: it and the folder
// are removed at the next restart. The paths left until then.
base::Result<std::vector<std::string>> RemoveProgramDir();

// ---- pieces shared by the service code (portable, for tests) ----

// One argument quoted by the Windows command-line rules (unchanged when it
// needs no quoting).
std::string QuoteArg(const std::string& arg);
// The service's binary path for exe: the quoted path and " --mode=host".
std::string serviceBinaryPath(const std::string& exe);
// The folder from the known ProgramData folder, else from the environment
// variable, else "C:\ProgramData"; joined with "Ambervolta".
std::string configDirFrom(const std::string& knownFolder, const std::string& envValue);
// The same for the program folder: the known Program Files folder, else the
// environment variable, else "C:\Program Files"; joined with "Ambervolta".
std::string programDirFrom(const std::string& knownFolder, const std::string& envValue);

}  // namespace winsvc
