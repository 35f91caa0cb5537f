// The reporting state of maintenance runs: the connection reports go out on,
// the current Windows Update run with its delivery mark, and the network
// scan and deployment with their sequence counters. It lives as long
// as the control client, across connections.
#pragma once

#include <mutex>

#include "inventory/records.h"
#include "netscan/records.h"
#include "net/websocket.h"

namespace client {

struct reporting {
  std::mutex mu;  // guards the next four
  net::WebSocketPtr conn;
  bool collecting = false;   // an inventory collection is under way
  inventory::UpdateRun run;  // the current or last run; empty before the first
  bool runPending = false;   // run changed since it was last delivered
  std::mutex sendMu;         // held while a run report is delivered

  void setConn(net::WebSocketPtr ws) {
    std::lock_guard lock(mu);
    conn = std::move(ws);
  }
  // Clears only when ws is still the registered connection.
  void clearConn(const net::WebSocketPtr& ws) {
    std::lock_guard lock(mu);
    if (conn == ws) conn.reset();
  }
  net::WebSocketPtr current() {
    std::lock_guard lock(mu);
    return conn;
  }
};

// The current or last network scan and deployment. A change counts up its
// sequence number; a delivery records the number it sent, so a state is sent
// once and a change made meanwhile is sent by the next delivery.
struct netReporting {
  std::mutex mu;  // guards the next six
  netscan::ScanRun scan;
  uint64_t scanSeq = 0, scanSent = 0;
  netscan::DeployRun deploy;
  uint64_t deploySeq = 0, deploySent = 0;
  std::mutex scanSendMu;  // held while a scan report is delivered
  std::mutex depSendMu;   // held while a deployment report is delivered
};

}  // namespace client
