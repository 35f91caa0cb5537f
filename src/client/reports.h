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

// Network scans and deployments (their runs arrive with the scanner). They
// report the same way: publishScan/deliverScan and publishDeploy/deliverDeploy
// beside publishRun/deliverRun, over sendControl. Each returns the refusal
// text as its error.
base::Status startScan(agent& a, const base::Context& runCtx, const std::string& data,
                       const std::string& technician);
base::Status startDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                         const std::string& technician);

}  // namespace client
