// Starting the helper (and other programs) into a user session, and the
// helper's stop event. Windows only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "win/handle.h"
#include "winsvc/log.h"
#include "winsvc/supervisor.h"
#include "winsvc/user_token.h"

namespace winsvc {

// A named manual-reset event only LocalSystem may open, with its name
// ("Global\AmbervoltaHelperStop-" and 26 random Base32 characters).
base::Result<std::pair<win::OwnedHandle, std::string>> newHelperStopEvent();

// Starts exe with "--mode=helper" (and the stop event's name) as LocalSystem
// in the given session, with the user's environment but the temporary
// folder of helperTempDir.
base::Result<win::OwnedHandle> launchHelper(const std::string& exe, DWORD session, const std::string& eventName);

// The helper's temporary folder: "Temp" in the configuration folder, made
// if missing (it takes the folder's protected access list); the
// configuration folder itself when it cannot be made.
std::string helperTempDir();

// Starts exe with arguments on "winsta0\default" under token, with the
// environment of envToken's user and the variables in set changed; the
// caller owns the process handle.
base::Result<win::OwnedHandle> startOnDefaultDesktop(
    const std::string& exe, const std::string& args, HANDLE token, HANDLE envToken,
    const std::vector<std::pair<std::wstring, std::wstring>>& set = {});

// Starts exe with arguments as the user logged on in this process's session,
// with the limited token when that user is an elevated administrator.
base::Result<SysHandle> startInteractiveAgent(const std::string& exe, const std::string& args);

// Signals the event (if any), waits a second, then ends the process.
void terminateHelper(HANDLE process, HANDLE event, ServiceLog& log);

// The real helpers in the console session.
std::shared_ptr<Launcher> NewLauncher(const std::string& exe, ServiceLogPtr log);

}  // namespace winsvc
