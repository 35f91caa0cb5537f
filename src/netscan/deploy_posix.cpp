// Deployment needs Windows PowerShell remoting; the Linux build has none.
#include "netscan/deploy.h"
#include "netscan/engine.h"

namespace netscan {

bool Host::CanDeploy() const { return false; }

DeployRun Host::Deploy(const base::Context&, const DeployRequest&, DeployRun initial,
                       const std::function<void(DeployRun)>& progress) {
  return failDeploy(std::move(initial), base::Error("Die Verteilung per PowerShell ist nur von einem Windows-Host aus möglich"),
                    progress);
}

}  // namespace netscan
