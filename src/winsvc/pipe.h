// The service pipe "\\.\pipe\AmbervoltaSAS": the helper asks the service for
// what only the service may do (Ctrl+Alt+Del, an update check now, a Windows
// restart), one request line and one reply line per connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "winsvc/log.h"

namespace winsvc {

inline constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\AmbervoltaSAS";
inline constexpr size_t kPipeMessageMax = 64;  // bytes read of a request or a reply

// Sentinel: the service answered something other than "ok\n".
extern const base::Error ErrRejected;  // "request rejected by service"

// ---- helper side ----
// One exchange: open the pipe, check that the service serves it, send
// request, read the reply (platform code).
base::Status pipeRequest(const std::string& request);
base::Status RequestSAS();
base::Status RequestUpdateCheck();
base::Status RequestRestart();

// The same three calls over another exchange (tests).
using PipeSend = std::function<base::Status(const std::string& request)>;
base::Status requestSAS(const PipeSend& send);
base::Status requestUpdateCheck(const PipeSend& send);
base::Status requestRestart(const PipeSend& send);

// Who serves the pipe, as the client finds out before it speaks.
struct PipeServer {
  uint32_t pid = 0;
  std::string user;         // the SID of its process's token user ("S-1-5-18"); empty when unreadable
  uint32_t servicePid = 0;  // the service's process as the service manager reports it; 0: none
};
inline constexpr const char* kLocalSystemSid = "S-1-5-18";
// Trusted: the server runs as LocalSystem, or it is the service's own
// process. Anyone else who holds the pipe name is refused.
base::Status judgeServer(const PipeServer& server);

// ---- service side ----

// What the service does for each request.
struct PipeActions {
  std::function<base::Status()> sendSAS;
  std::function<bool()> checkNow;  // false: updates disabled
  std::function<base::Status()> restartWindows;
};

// Serves the pipe until ctx ends (Windows; elsewhere returns at once).
void serveSAS(const base::Context& ctx, const ServiceLogPtr& log, const PipeActions& actions);

// The service's Windows calls (Windows only).
base::Status sendSAS();
base::Status restartWindows(const ServiceLogPtr& log);

// ---- portable pieces, for the pipe code and its tests ----

// Acts on one request (compared byte for byte) and returns the reply; logs
// as the service does.
std::string answerRequest(std::string_view request, const PipeActions& actions, ServiceLog& log);
// A client call: send runs one exchange; a rejection becomes rejected.
base::Status requestWith(const std::function<base::Status(const std::string&)>& send, const std::string& request,
                         const std::string& rejected);
// The reply as the client judges it.
base::Status judgeReply(std::string_view reply);

}  // namespace winsvc
