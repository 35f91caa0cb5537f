// The stand-in platform has no service and so no service pipe.
#include "winsvc/pipe.h"

namespace winsvc {

base::Status pipeRequest(const std::string&) {
  return base::Fail("connect to service: no service pipe on this platform");
}

void serveSAS(const base::Context&, const ServiceLogPtr&, const PipeActions&) {}
base::Status sendSAS() { return base::Fail("SendSAS unavailable: not Windows"); }
base::Status restartWindows(const ServiceLogPtr&) { return base::Fail("restart: not Windows"); }

}  // namespace winsvc
