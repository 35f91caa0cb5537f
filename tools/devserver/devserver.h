// The dev server: the server side of the agent's protocols, on loopback. Used
// in-process by integration tests (through the calls below) and as a program
// for the demo.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "devserver/hostaccess.h"
#include "devserver/maintenance.h"
#include "devserver/registry.h"
#include "devserver/update.h"
#include "protocol/records.h"

namespace devserver {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  // TLS with the given PEM files; plain ws/http when empty.
  std::string certFile, keyFile;
  // Folder served under "/viewer/" (the browser viewer); nothing when empty.
  std::string viewerDir;
  // Host-mode devices the server knows: (device id, token).
  std::vector<std::pair<std::string, std::string>> devices;
  // How long a session number stays valid: the 15 minutes the host window
  // promises.
  std::chrono::seconds codeTTL{900};
  // Send "code" by itself after a quick-support hello.
  bool autoCode = true;
  // Where received control messages are logged (secrets masked); none: discarded.
  base::LoggerPtr log;
  // Session relay (relay.h): ICE servers and "max_file" of each session
  // request, and where every relayed session message is logged, one line
  // each (secrets masked); none: not logged.
  std::vector<protocol::ICEServer> ice;
  int64_t maxFile = 0;
  base::LoggerPtr relayLog;
};

class Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(const Options& opts);
  virtual ~Server() = default;  // stops the server and drops every connection

  // "http://127.0.0.1:PORT" (or https with TLS).
  virtual std::string Origin() const = 0;

  // --- control endpoint "/ws/agent" ---
  // Number of hellos received since start.
  virtual int HelloCount() const = 0;
  // Waits for the n-th hello (from 1) and returns its JSON text.
  virtual base::Result<std::string> WaitHello(const base::Context& ctx, int n) = 0;
  // Waits for the next control message other than hello from any agent.
  virtual base::Result<std::string> NextFromAgent(const base::Context& ctx) = 0;
  // Sends a text message to the newest agent connection.
  virtual base::Status SendToAgent(const std::string& text) = 0;
  // Sends a new session number to the newest agent connection, as if its
  // user had asked for one (a host's sessions with consent need it); returns
  // the number.
  virtual base::Result<std::string> SendCode() = 0;
  // The last session number sent, with its expiry (Unix seconds).
  virtual std::pair<std::string, int64_t> LastCode() const = 0;
  // Drops every agent connection without a closing handshake.
  virtual void DropAgents() = 0;
  // Closes every agent connection with a close frame.
  virtual void CloseAgents(int code, const std::string& reason) = 0;
  // Answers every following upgrade on "/ws/agent" with this HTTP status
  // (0: accept again).
  virtual void RefuseUpgrades(int status) = 0;
  // Number of upgrade requests on "/ws/agent" so far, refused ones included.
  virtual int UpgradeAttempts() const = 0;

  // --- any endpoint ---
  // The named header (any letter case) of the latest upgrade request on any
  // path; empty when it had none.
  virtual std::string UpgradeHeader(const std::string& name) const = 0;

  // --- registration endpoints (registry.h): devices issued there are
  // accepted by "/ws/agent" like those of Options::devices ---
  virtual Registry& Registrations() = 0;
  // --- host access rules and tenant linking (hostaccess.h), for the devices
  // that "/ws/agent" accepts ---
  virtual HostAccessServer& HostAccessRules() = 0;
  // --- maintenance reports and requests (maintenance.h) ---
  virtual devserver::Maintenance& Maintenance() = 0;
  // --- releases (update.h): the manifest "/api/agent/latest" and release files ---
  virtual Updates& Releases() = 0;
  // The endpoint "/ws/echo" sends every message back as it came (text or binary).
  // The session relay: "/ws/viewer" and "/ws/agent/session" (relay.h).
};

// The JSON text with the values of secret members (token, password, key,
// credential, secret; at any depth) replaced by "***", for logging. Text that
// is not JSON is not shown at all.
std::string MaskSecrets(std::string_view json);

}  // namespace devserver
