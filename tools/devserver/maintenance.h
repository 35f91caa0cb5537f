// Maintenance reports on the dev server: it keeps the last inventory, every
// Windows Update, network scan and deployment run report and the log tails
// an agent sends, and sends the agent "host_inventory", "host_winupdate",
// "host_log", "host_netscan" and "host_netdeploy" on request.
//
// HTTP (for tests and people):
//   GET  /api/dev/maintenance  the stored reports as one JSON object
//   POST /api/dev/request      body {"type":"host_winupdate","action":"install"}
//                              or {"type":"host_netscan","data":{"cidr":...}}
//                              is sent to the newest agent with a fresh
//                              "request_id" and "technician" "devserver"
//   GET  /dev/netscan          a page to start scans and deployments and
//                              watch their reports arrive
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "devserver/transport.h"

namespace devserver {

class Maintenance {
 public:
  using SendFunc = std::function<base::Status(const std::string& text)>;
  Maintenance(base::LoggerPtr log, SendFunc send);

  // A control message from an agent (any type; others are ignored).
  void Received(const std::string& type, const std::string& text);
  std::optional<HttpAnswer> Handle(const HttpRequest& r);

  // ---- test API (any thread) ----
  std::string LastInventory() const;  // the "data" of the last "inventory", or ""
  int InventoryCount() const;
  std::vector<std::string> Runs() const;  // the "data" of each "winupdate_run", oldest first
  std::vector<std::string> LogTails() const;  // the "message" of each "log_data"
  std::vector<std::string> ScanRuns() const;    // the "data" of each "netscan_run", oldest first
  std::vector<std::string> DeployRuns() const;  // the "data" of each "netdeploy_run", oldest first
  std::string View() const;  // what GET /api/dev/maintenance answers

 private:
  static constexpr size_t kKeepRuns = 200, kKeepLogs = 8;
  const base::LoggerPtr log_;
  const SendFunc send_;
  mutable std::mutex mu_;
  std::string inventory_;
  int inventories_ = 0;
  std::deque<std::string> runs_;
  std::deque<std::string> logs_;
  std::deque<std::string> scans_;
  std::deque<std::string> deploys_;
  std::deque<std::string> replies_;  // the agent's replies to maintenance requests
  int requests_ = 0;
};

}  // namespace devserver
