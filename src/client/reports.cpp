// Network scans and deployments: the refusals below are final; the runs
// themselves arrive with the network scanner, which no mode provides yet.
#include "client/reports.h"

namespace client {

namespace {
const char* kNotYet = "diese Funktion ist in dieser Version noch nicht verfügbar";
}

base::Status startScan(agent& a, const base::Context& runCtx, const std::string& data,
                       const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keinen Netzwerk-Scan");
  return base::Fail(kNotYet);
}

base::Status startDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                         const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keine Verteilung");
  if (!a.opts.NetScan->CanDeploy())
    return base::Fail("Die Verteilung per PowerShell ist nur von einem Windows-Host aus möglich");
  return base::Fail(kNotYet);
}

}  // namespace client
