// The installed hosts the dev server knows, and whether each holds a control
// connection now: what the dev viewer offers a technician to pick from
// ("GET /api/dev/hosts"), instead of a device id typed by hand.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/transport.h"

namespace devserver {

class HostList {
 public:
  // known: the ids of every registered device, asked at each request.
  explicit HostList(std::function<std::vector<std::string>()> known);

  // A known device's accepted hello on the control connection control.
  void Online(const std::string& deviceID, const std::string& hostname, const PeerPtr& control);
  // The control connection control ended.
  void Closed(const PeerPtr& control);

  // {"hosts":[{"device_id":...,"hostname":...,"online":true}, ...]}, sorted
  // by device id; the host name is the last one a hello gave ("" before).
  std::string JSON() const;

  // Answers "GET /api/dev/hosts"; nothing for other paths.
  std::optional<HttpAnswer> Handle(const HttpRequest& r) const;

 private:
  struct Host {
    std::string hostname;
    std::weak_ptr<Peer> control;  // the connection it is online on
  };
  const std::function<std::vector<std::string>()> known_;
  mutable std::mutex mu_;
  std::map<std::string, Host> hosts_;  // only devices that said hello: bounded by the registered ones
};

}  // namespace devserver
