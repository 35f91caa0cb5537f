// The service pipe "\\.\pipe\AmbervoltaSAS": the helper asks the service for
// what only the service may do (Ctrl+Alt+Del, an update check now, a Windows
// restart), one request line and one reply line per connection.
#pragma once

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
// One exchange: open the pipe, send request, read the reply (platform code).
base::Status pipeRequest(const std::string& request);
base::Status RequestSAS();
base::Status RequestUpdateCheck();
base::Status RequestRestart();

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
