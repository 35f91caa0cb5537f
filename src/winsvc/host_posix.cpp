// The stand-in platform never runs as a service.
#include "winsvc/host.h"

namespace winsvc {

base::Status runHost(const std::string&, const std::string&) {
  return base::Fail("--mode=host läuft nur als Windows-Dienst; zur Installation den Installer verwenden");
}

base::Result<std::unique_ptr<StopWatch>> WatchHelperStop(const std::string&, std::function<void()>,
                                                         std::function<void(const std::string&)>) {
  return base::Fail("helper stop events exist only on Windows");
}

base::Status OpenHostWebsite(const std::string&, const std::string&) {
  return base::Fail("get interactive user token: no user sessions on this platform");
}

base::Status openHostSetup(const std::string&, const std::string&) {
  return base::Fail("get interactive user token: no user sessions on this platform");
}

}  // namespace winsvc
