// The line protocol of the service pipe, apart from the pipe itself.
#include "base/text.h"
#include "winsvc/pipe.h"

namespace winsvc {

const base::Error ErrRejected = base::Sentinel("request rejected by service");

namespace {

std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace

std::string answerRequest(std::string_view request, const PipeActions& actions, ServiceLog& log) {
  if (request == "sas\n") {
    auto st = actions.sendSAS ? actions.sendSAS() : base::Status(base::Fail("SendSAS unavailable"));
    if (!st) {
      log.Log("sas: " + st.error().message());
      return "error\n";
    }
    log.Log("sas: Ctrl+Alt+Del sent");
    return "ok\n";
  }
  if (request == "update\n") {
    if (!actions.checkNow || !actions.checkNow()) return "error\n";
    log.Log("update: manual check requested");
    return "ok\n";
  }
  if (request == "restart\n") {
    auto st = actions.restartWindows ? actions.restartWindows() : base::Status(base::Fail("restart unavailable"));
    if (!st) {
      log.Log("restart: " + st.error().message());
      return "error\n";
    }
    log.Log("restart: Windows restart scheduled in 30 seconds");
    return "ok\n";
  }
  log.Log("sas: unexpected request " + base::Quote(trimmed(request)));
  return "error\n";
}

base::Status judgeReply(std::string_view reply) {
  if (reply == "ok\n") return {};
  return base::Fail(ErrRejected);
}

base::Status requestWith(const std::function<base::Status(const std::string&)>& send, const std::string& request,
                         const std::string& rejected) {
  auto st = send(request);
  if (!st && base::Is(st.error(), ErrRejected)) return base::Fail(rejected);
  return st;
}

base::Status requestSAS(const PipeSend& send) {
  return requestWith(send, "sas\n", "service could not send Ctrl+Alt+Del");
}

base::Status requestUpdateCheck(const PipeSend& send) {
  return requestWith(send, "update\n", "automatische Updates sind deaktiviert");
}

base::Status requestRestart(const PipeSend& send) {
  return requestWith(send, "restart\n",
                     "Der Windows-Dienst konnte den Neustart nicht planen. Bitte das Host-Protokoll prüfen.");
}

base::Status RequestSAS() { return requestSAS(pipeRequest); }
base::Status RequestUpdateCheck() { return requestUpdateCheck(pipeRequest); }
base::Status RequestRestart() { return requestRestart(pipeRequest); }

base::Status judgeServer(const PipeServer& server) {
  if (server.user == kLocalSystemSid) return {};
  if (server.servicePid != 0 && server.pid == server.servicePid) return {};
  return base::Fail("the pipe is served by process " + std::to_string(server.pid) + " (" +
                    (server.user.empty() ? std::string("user unknown") : server.user) + "), not by the service");
}

}  // namespace winsvc
