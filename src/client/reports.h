// Maintenance work that reports over the control connection: log tail,
// inventory, Windows Update runs, network scans and deployments. Runs go on
// across reconnects; their latest state is delivered once a connection is
// registered (reporting.h).
#pragma once

#include <string>

#include "client/agent.h"

namespace client {

// Sends on the registered connection, within 20 seconds; "keine Verbindung
// zum Server" when there is none.
base::Status sendControl(agent& a, const base::Context& ctx, const protocol::Control& m);

// Inventory: one collection at a time, sent as "inventory".
void collectInventory(agent& a, const base::Context& ctx);
// After the first delay, then every interval, until the connection ends.
void inventoryLoop(agent& a, const base::Context& connCtx);

// Windows Update runs. The start returns the refusal text as its error.
base::Status startWindowsUpdate(agent& a, const base::Context& runCtx, const std::string& action,
                                const std::string& technician);
void publishRun(agent& a, const base::Context& ctx, const inventory::UpdateRun& run);
// Sends the current run if it changed since its last delivery.
void deliverRun(agent& a, const base::Context& ctx);

// The end of the log, at most kLogTail bytes, valid UTF-8, from a whole line.
base::Result<std::string> readLogTail(const std::string& path);
void sendLogTail(agent& a, const base::Context& ctx);
inline constexpr size_t kLogTail = 49152;
inline constexpr size_t kMaxInventory = 3145728;

// Network scans and deployments of the network scanner. The starts return
// the refusal text as their error; each run reports like the Windows Update
// run: every change is published, and the latest state is delivered once.
base::Status startNetScan(agent& a, const base::Context& runCtx, const std::string& data,
                          const std::string& technician);
void publishScan(agent& a, const base::Context& ctx, const netscan::ScanRun& run);
void deliverScan(agent& a, const base::Context& ctx);

base::Status startNetDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                            const std::string& technician);
base::Status validDeployRequest(const netscan::DeployRequest& req);
void publishDeploy(agent& a, const base::Context& ctx, const netscan::DeployRun& run);
void deliverDeploy(agent& a, const base::Context& ctx);
inline constexpr size_t kMaxDeployCommand = 8192;

}  // namespace client
