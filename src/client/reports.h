// Maintenance work that reports over the control connection: log tail,
// inventory, Windows Update runs, network scans and deployments.
#pragma once

#include <string>

#include "client/agent.h"

namespace client {

void startLogTail(agent& a, const std::shared_ptr<conn>& c);
void startInventory(agent& a, const std::shared_ptr<conn>& c);
// Each returns the refusal text as its error.
base::Status startWindowsUpdate(agent& a, const base::Context& runCtx, const std::string& action,
                                const std::string& technician);
base::Status startScan(agent& a, const base::Context& runCtx, const std::string& data,
                       const std::string& technician);
base::Status startDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                         const std::string& technician);

}  // namespace client
