// The reporting state of maintenance runs: the connection reports go out on,
// and the current Windows Update run with its delivery mark. It lives as long
// as the control client, across connections.
#pragma once

#include <mutex>

#include "inventory/records.h"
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

}  // namespace client
