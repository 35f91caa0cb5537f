// The session relay. A viewer joins on "/ws/viewer" with a session number;
// the agent that holds the number gets a "session" request on its control
// connection; the agent's "session_reply" goes back to the viewer; once the
// agent has dialled "/ws/agent/session" with the session key, every message
// passes through unchanged, in order, in both directions. When one side
// leaves, the other is closed; a close status the agent sent reaches the
// viewer unchanged ("agent left" with 1000 when the agent sent none).
//
// Viewer endpoint: /ws/viewer?code=<session number>&technician=<name>&consent=0|1
// (consent defaults to 1), or ?host=<device id>&technician=<name>&consent=0|1
// for an installed host (consent defaults to 0; hostauth.cpp): there the
// viewer's first message is {"relay":"host_auth","password":...}, relayed to
// the host as "host_auth", and only an accepted check leads to the "session"
// request. Besides the agent's own messages the viewer gets these notices
// from the relay, told apart by their "relay" member:
//   {"relay":"host_auth_needed","sid":...}         host route: send the password
//   {"relay":"host_auth_reply","accept":b,"message":...}  the host's answer;
//                                                  refused: followed by a close 4403
//   {"relay":"joined","sid":...,"ice":[...]}       the request went to the agent
//   {"relay":"session_reply","accept":b,"message":...}  the agent's answer
//   {"relay":"connected"}                          the agent's session is up
//   {"relay":"error","message":...}                followed by a close
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "devserver/transport.h"
#include "protocol/records.h"

namespace devserver {

struct RelayOptions {
  std::vector<protocol::ICEServer> ice;  // passed to agent and viewer
  int64_t maxFile = 0;                   // "max_file" of the request
  base::LoggerPtr log;                   // session events
  base::LoggerPtr traffic;               // every relayed message; may be null
};

class Relay {
 public:
  explicit Relay(RelayOptions opts);

  // Session numbers as the control endpoint hands them out.
  void CodeIssued(const std::string& code, int64_t expires, const PeerPtr& agent);
  void CodeRevoked(const PeerPtr& agent);
  // A control connection ended: its numbers go, and viewers still waiting
  // for its answer are told.
  void ControlClosed(const PeerPtr& agent);
  // The device of a host's control connection was removed: as
  // ControlClosed, and its running sessions end too.
  void DeviceRemoved(const PeerPtr& control);
  // A "session_reply" that arrived on a control connection.
  void SessionReply(const std::string& sid, bool accept, const std::string& message);
  // Installed hosts (hostauth.cpp): a host's control connection said hello
  // with a known device id; a "host_auth_reply" arrived on it.
  void HostOnline(const std::string& deviceID, const PeerPtr& control);
  void HostAuthReply(const std::string& sid, bool accept, const std::string& message);

  Route Viewer(const UpgradeRequest& r);  // "/ws/viewer"
  Route Agent(const UpgradeRequest& r);   // "/ws/agent/session"

 private:
  struct Session {
    std::string sid, key;
    std::weak_ptr<Peer> control;  // the agent's control connection
    // Weak: each peer's handlers hold the session, so strong references
    // would keep both alive forever.
    std::weak_ptr<Peer> viewer, agent;
    bool claimed = false;      // the agent's dial was accepted
    bool agentJoined = false;  // its session WebSocket is open
    bool over = false;
    // The agent's reply reaches us on its control connection, which may lag
    // behind its session WebSocket: until the reply has gone to the viewer,
    // "connected" and the agent's messages wait.
    bool replied = false;
    std::deque<std::pair<std::string, bool>> early;  // viewer messages before the agent joined
    std::deque<std::pair<std::string, bool>> held;   // agent messages before the reply
    // The host route: the host password goes first, once; the request after it.
    bool hostRoute = false, authSent = false, authPassed = false;
    std::string technician;
    bool consent = false;
  };
  using SessionPtr = std::shared_ptr<Session>;
  struct Code {
    int64_t expires = 0;
    std::weak_ptr<Peer> agent;
  };

  void viewerOpened(const SessionPtr& s, const PeerPtr& viewer, const std::string& code,
                    const std::string& technician, bool consent);
  void hostViewerOpened(const SessionPtr& s, const PeerPtr& viewer, const std::string& deviceID,
                        const std::string& technician, bool consent);
  // Takes the viewer's messages while the host password check is open; false
  // once it has passed (or on the session-number route).
  bool hostAuthFromViewer(const SessionPtr& s, bool binary, const std::string& data);
  // With mu_ held: gives the session its id and key and files it.
  void open(const SessionPtr& s, const PeerPtr& control);
  // Tells the viewer "joined" and sends the agent the "session" request.
  void requestSession(const SessionPtr& s, const PeerPtr& viewer, const PeerPtr& control,
                      const std::string& technician, bool consent);
  void fromViewer(const SessionPtr& s, bool binary, std::string data);
  void fromAgent(const SessionPtr& s, bool binary, std::string data);
  void agentOpened(const SessionPtr& s, const PeerPtr& agent);
  // Ends the session: the other side is closed with the reason, the viewer
  // with viewerClose when given.
  void finish(const SessionPtr& s, const std::string& reason,
              std::optional<std::pair<int, std::string>> viewerClose = std::nullopt);
  void logTraffic(const char* direction, bool binary, const std::string& data);

  const RelayOptions opts_;
  std::mutex mu_;
  std::map<std::string, Code> codes_;
  std::map<std::string, SessionPtr> sessions_;  // by sid
  // Online hosts by device id: only known devices get here, so it is bounded.
  std::map<std::string, std::weak_ptr<Peer>> hosts_;
};

}  // namespace devserver
