#include "devserver/hostlist.h"

#include <boost/json.hpp>

namespace devserver {

HostList::HostList(std::function<std::vector<std::string>()> known) : known_(std::move(known)) {}

void HostList::Online(const std::string& deviceID, const std::string& hostname, const PeerPtr& control) {
  std::lock_guard lock(mu_);
  hosts_[deviceID] = Host{hostname, control};
}

void HostList::Closed(const PeerPtr& control) {
  std::lock_guard lock(mu_);
  // A host that has already dialled again keeps its newer connection.
  for (auto& [id, h] : hosts_) {
    if (h.control.lock() == control) h.control.reset();
  }
}

std::string HostList::JSON() const {
  std::map<std::string, Host> all;
  for (const auto& id : known_()) all[id];
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, h] : hosts_) {
      if (all.contains(id)) all[id] = h;  // an unregistered device is no longer listed
    }
  }
  boost::json::array list;
  for (const auto& [id, h] : all)
    list.push_back(boost::json::object{{"device_id", id}, {"hostname", h.hostname}, {"online", !h.control.expired()}});
  return boost::json::serialize(boost::json::object{{"hosts", std::move(list)}});
}

std::optional<HttpAnswer> HostList::Handle(const HttpRequest& r) const {
  if (r.path != "/api/dev/hosts") return std::nullopt;
  HttpAnswer a;
  if (r.method != "GET") {
    a.status = 405;
    a.body = R"({"error":"GET only"})";
    return a;
  }
  a.body = JSON();
  a.headers = {{"Cache-Control", "no-store"}};
  return a;
}

}  // namespace devserver
