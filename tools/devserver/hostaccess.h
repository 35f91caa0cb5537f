// Host access rules and tenant linking on the dev server: per device the list
// of tenants that may reach it and the direct-access switch, read and changed
// with the device token, and links to other tenants confirmed on the
// enrollment page.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "devserver/transport.h"
#include "hostaccess/records.h"

namespace devserver {

class HostAccessServer {
 public:
  using KnownDevice = std::function<bool(const std::string& id, const std::string& token)>;
  HostAccessServer(base::LoggerPtr log, KnownDevice known);

  // Answers "/api/agent/access/<id>" (GET, PATCH), "/api/agent/link/start"
  // and "/finish", and the confirmation "/host-enrollment/confirm" of a
  // link's challenge; nothing for other paths and other challenges.
  std::optional<HttpAnswer> Handle(const HttpRequest& r);

  // ---- test API (any thread) ----
  void SetAccess(const std::string& deviceID, const hostaccess::HostAccess& rules);
  hostaccess::HostAccess Access(const std::string& deviceID) const;
  // Reads of the rules (GET requests answered with the rules).
  int Reads() const;
  // The changes received (PATCH bodies as sent), oldest first.
  std::vector<std::string> Changes() const;
  // Answers every following request whose path starts with prefix with this
  // status and body instead of the normal answer; status 0 goes back to normal.
  void Override(const std::string& prefix, int status, const std::string& body);
  // The tenant that confirms the next links.
  void SetLinkTenant(const std::string& name);
  // Challenges of started links not yet confirmed, oldest first.
  std::vector<std::string> PendingLinks() const;
  // Lets a started link expire: its finish answers 410.
  void ExpireLinks();

 private:
  struct Link {
    std::string device, secret, challenge;
    bool confirmed = false, expired = false;
  };
  std::string random32();  // under mu_

  const base::LoggerPtr log_;
  const KnownDevice known_;
  mutable std::mutex mu_;
  std::mt19937_64 rng_;
  std::map<std::string, hostaccess::HostAccess> rules_;
  std::vector<std::string> changes_;
  int reads_ = 0;
  std::map<std::string, std::pair<int, std::string>> overrides_;
  std::string linkTenant_ = "Partner GmbH";
  std::vector<Link> links_;
};

}  // namespace devserver
