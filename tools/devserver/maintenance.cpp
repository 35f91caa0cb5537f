#include "devserver/maintenance.h"
#include "devserver/netscan_page.h"

#include <algorithm>
#include <boost/json.hpp>

namespace devserver {

namespace {

namespace json = boost::json;

template <class T>
void keep(std::deque<T>& q, T v, size_t max) {
  q.push_back(std::move(v));
  while (q.size() > max) q.pop_front();
}

}  // namespace

Maintenance::Maintenance(base::LoggerPtr log, SendFunc send) : log_(std::move(log)), send_(std::move(send)) {}

void Maintenance::Received(const std::string& type, const std::string& text) {
  bool report = type == "inventory" || type == "winupdate_run" || type == "log_data" || type == "netscan_run" ||
                type == "netdeploy_run";
  bool reply = type == "inventory_reply" || type == "winupdate_reply" || type == "log_reply" ||
               type == "netscan_reply" || type == "netdeploy_reply";
  if (!report && !reply) return;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return;
  const json::object& m = v.get_object();
  std::lock_guard lock(mu_);
  if (reply) {
    keep(replies_, text, kKeepLogs);
  } else if (type == "log_data") {
    const json::value* msg = m.if_contains("message");
    keep(logs_, msg && msg->is_string() ? std::string(msg->get_string()) : std::string(), kKeepLogs);
  } else if (const json::value* data = m.if_contains("data")) {
    std::string d = json::serialize(*data);
    if (type == "inventory") {
      inventory_ = std::move(d);
      inventories_++;
      log_->Log("inventory received (" + std::to_string(inventory_.size()) + " bytes)");
    } else if (type == "netscan_run") {
      keep(scans_, std::move(d), kKeepRuns);
    } else if (type == "netdeploy_run") {
      keep(deploys_, std::move(d), kKeepRuns);
    } else {
      log_->Log("windows update run: " + d);
      keep(runs_, std::move(d), kKeepRuns);
    }
  }
}

std::optional<HttpAnswer> Maintenance::Handle(const HttpRequest& r) {
  if (r.path == "/api/dev/maintenance" && r.method == "GET") return HttpAnswer{200, "application/json", View()};
  if (r.path == "/dev/netscan" && r.method == "GET") return HttpAnswer{200, "text/html; charset=utf-8", kNetScanPage};
  if (r.path != "/api/dev/request") return std::nullopt;
  if (r.method != "POST") return HttpAnswer{405, "application/json", R"({"error":"POST only"})"};
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object()) return HttpAnswer{400, "application/json", R"({"error":"body is not a JSON object"})"};
  json::object& req = v.as_object();
  const json::value* type = req.if_contains("type");
  static const char* kAllowed[] = {"host_inventory", "host_winupdate", "host_log", "host_netscan", "host_netdeploy"};
  if (!type || !type->is_string() ||
      std::none_of(std::begin(kAllowed), std::end(kAllowed), [&](const char* t) { return type->get_string() == t; }))
    return HttpAnswer{400, "application/json",
                      R"({"error":"type must be host_inventory, host_winupdate, host_log, host_netscan or host_netdeploy"})"};
  std::string id;
  {
    std::lock_guard lock(mu_);
    id = "dev-" + std::to_string(++requests_);
  }
  json::object out{{"type", *type}, {"request_id", id}, {"technician", "devserver"}};
  if (const json::value* action = req.if_contains("action"); action && action->is_string()) out["action"] = *action;
  if (const json::value* data = req.if_contains("data"); data && data->is_object()) out["data"] = *data;
  if (auto st = send_(json::serialize(out)); !st)
    return HttpAnswer{409, "application/json", json::serialize(json::object{{"error", st.error().message()}})};
  return HttpAnswer{200, "application/json", json::serialize(json::object{{"request_id", id}})};
}

std::string Maintenance::LastInventory() const {
  std::lock_guard lock(mu_);
  return inventory_;
}

int Maintenance::InventoryCount() const {
  std::lock_guard lock(mu_);
  return inventories_;
}

std::vector<std::string> Maintenance::Runs() const {
  std::lock_guard lock(mu_);
  return {runs_.begin(), runs_.end()};
}

std::vector<std::string> Maintenance::LogTails() const {
  std::lock_guard lock(mu_);
  return {logs_.begin(), logs_.end()};
}

std::vector<std::string> Maintenance::ScanRuns() const {
  std::lock_guard lock(mu_);
  return {scans_.begin(), scans_.end()};
}

std::vector<std::string> Maintenance::DeployRuns() const {
  std::lock_guard lock(mu_);
  return {deploys_.begin(), deploys_.end()};
}

std::string Maintenance::View() const {
  std::lock_guard lock(mu_);
  json::object o;
  o["inventories_received"] = inventories_;
  o["inventory"] = inventory_.empty() ? json::value(nullptr) : json::parse(inventory_);
  json::array runs;
  for (const auto& r : runs_) runs.push_back(json::parse(r));
  o["winupdate_reports"] = std::move(runs);
  o["winupdate_run"] = runs_.empty() ? json::value(nullptr) : json::parse(runs_.back());
  // Only the latest scan and deployment: a scan report can hold a thousand devices.
  o["netscan_reports"] = scans_.size();
  o["netscan_run"] = scans_.empty() ? json::value(nullptr) : json::parse(scans_.back());
  o["netdeploy_reports"] = deploys_.size();
  o["netdeploy_run"] = deploys_.empty() ? json::value(nullptr) : json::parse(deploys_.back());
  json::array logs;
  for (const auto& l : logs_) logs.push_back(json::string(l));
  o["log_tails"] = std::move(logs);
  json::array replies;
  for (const auto& r : replies_) replies.push_back(json::parse(r));
  o["replies"] = std::move(replies);
  return json::serialize(o);
}

}  // namespace devserver
