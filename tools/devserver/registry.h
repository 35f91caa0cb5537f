// Device registration on the dev server: registration with a key, enrollment
// confirmed on a web page, and removal. The devices it issues are accepted by
// the control endpoint for a "host" hello.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "devserver/transport.h"

namespace devserver {

class Registry {
 public:
  // onRemoved runs (outside the registry's lock) with the id of each device
  // that "/api/agent/unregister" removed: the server ends its connections.
  Registry(base::LoggerPtr log, std::function<void(const std::string& deviceID)> onRemoved);

  // Answers "/api/agent/register", "/api/agent/enrollment/start" and
  // "/finish", "/api/agent/unregister", the page "/host-enrollment" and its
  // confirmation "/host-enrollment/confirm"; nothing for other paths.
  std::optional<HttpAnswer> Handle(const HttpRequest& r);

  bool Known(const std::string& deviceID, const std::string& token) const;

  // ---- test API (any thread) ----
  // A registration key that "/api/agent/register" accepts.
  void AddKey(const std::string& key);
  // Answers the next enrollment start (or every finish) with this status and
  // body instead of the normal answer; status 0 goes back to normal.
  void OverrideStart(int status, const std::string& body);
  void OverrideFinish(int status, const std::string& body);
  // Challenges of started enrollments not yet confirmed, oldest first.
  std::vector<std::string> PendingChallenges() const;
  // Requests seen per path.
  int Requests(const std::string& path) const;
  // The bearer tokens that unregister requests carried, in order.
  std::vector<std::string> UnregisterTokens() const;
  // The host names of registrations and enrollments, in order.
  std::vector<std::string> Hostnames() const;
  size_t DeviceCount() const;
  // The ids of the devices registered now.
  std::vector<std::string> DeviceIDs() const;

 private:
  struct Enrollment {
    std::string secret, challenge, hostname;
    bool confirmed = false;
  };
  HttpAnswer issue(const std::string& hostname);  // under mu_
  std::string random32();                          // under mu_

  const base::LoggerPtr log_;
  const std::function<void(const std::string&)> onRemoved_;
  mutable std::mutex mu_;
  std::mt19937_64 rng_;
  std::set<std::string> keys_;
  std::map<std::string, std::string> devices_;  // device id → token
  std::vector<Enrollment> enrollments_;
  std::pair<int, std::string> startOverride_, finishOverride_;
  std::map<std::string, int> requests_;
  std::vector<std::string> unregisterTokens_, hostnames_;
  int next_ = 1;
};

}  // namespace devserver
