#include "devserver/relay.h"

#include <openssl/rand.h>

#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "devserver/devserver.h"
#include "protocol/control.h"

namespace devserver {

namespace {

namespace json = boost::json;

// Viewer messages kept while the agent has not joined yet; more are dropped.
constexpr size_t kMaxEarly = 1000;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-value decoding: "+" is a space, %XX a byte.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded value of the first query member called name; empty when absent.
std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (unescape(pair.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string header(const UpgradeRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return "";
}

// n random bytes as lower-case hex.
std::string randomHex(int n) {
  std::vector<unsigned char> b(n);
  RAND_bytes(b.data(), n);
  std::string out;
  for (unsigned char c : b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

json::array iceJSON(const std::vector<protocol::ICEServer>& ice) {
  json::array out;
  for (const auto& s : ice) {
    json::object o;
    json::array urls;
    for (const auto& u : s.URLs) urls.emplace_back(u);
    o["urls"] = std::move(urls);
    if (!s.Username.empty()) o["username"] = s.Username;
    if (!s.Credential.empty()) o["credential"] = s.Credential;
    out.emplace_back(std::move(o));
  }
  return out;
}

std::string notice(json::object o) { return json::serialize(o); }

}  // namespace

Relay::Relay(RelayOptions opts) : opts_(std::move(opts)) {}

void Relay::CodeIssued(const std::string& code, int64_t expires, const PeerPtr& agent) {
  std::lock_guard lock(mu_);
  codes_[code] = Code{expires, agent};
}

void Relay::CodeRevoked(const PeerPtr& agent) {
  std::lock_guard lock(mu_);
  std::erase_if(codes_, [&](const auto& c) { return c.second.agent.lock() == agent; });
}

void Relay::ControlClosed(const PeerPtr& agent) {
  std::vector<SessionPtr> waiting;
  {
    std::lock_guard lock(mu_);
    std::erase_if(codes_, [&](const auto& c) {
      auto p = c.second.agent.lock();
      return !p || p == agent;
    });
    std::erase_if(hosts_, [&](const auto& h) {
      auto p = h.second.lock();
      return !p || p == agent;
    });
    for (const auto& [sid, s] : sessions_) {
      if (!s->agentJoined && s->control.lock() == agent) waiting.push_back(s);
    }
  }
  for (const auto& s : waiting) {
    if (auto v = s->viewer.lock()) {
      v->Send(notice({{"relay", "error"}, {"message", "the agent went offline"}}), false);
    }
    finish(s, "agent offline");
  }
}

void Relay::DeviceRemoved(const PeerPtr& control) {
  ControlClosed(control);
  std::vector<SessionPtr> running;
  {
    std::lock_guard lock(mu_);
    for (const auto& [sid, s] : sessions_) {
      if (s->control.lock() == control) running.push_back(s);
    }
  }
  for (const auto& s : running) finish(s, "device removed");
}

void Relay::SessionReply(const std::string& sid, bool accept, const std::string& message) {
  SessionPtr s;
  PeerPtr viewer;
  bool joined;
  std::deque<std::pair<std::string, bool>> held;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end() || it->second->replied) return;
    s = it->second;
    s->replied = true;
    joined = s->agentJoined;
    held.swap(s->held);
    viewer = s->viewer.lock();
  }
  opts_.log->Log("session " + sid + ": agent " + (accept ? "accepted" : "declined") +
                 (message.empty() ? "" : " (" + message + ")"));
  if (!viewer) return;
  viewer->Send(notice({{"relay", "session_reply"}, {"accept", accept}, {"message", message}}), false);
  if (!accept) return finish(s, "declined");
  if (!joined) return;
  viewer->Send(notice({{"relay", "connected"}}), false);
  for (auto& [data, binary] : held) {
    logTraffic("agent>viewer", binary, data);
    viewer->Send(std::move(data), binary);
  }
}

Route Relay::Viewer(const UpgradeRequest& r) {
  std::string code = queryValue(r.query, "code");
  std::string technician = queryValue(r.query, "technician");
  bool consent = queryValue(r.query, "consent") != "0";
  std::string host = queryValue(r.query, "host");
  auto s = std::make_shared<Session>();
  WsHandlers h;
  if (!host.empty()) {
    // An installed host: unattended unless the viewer asks for consent.
    consent = queryValue(r.query, "consent") == "1";
    h.onOpen = [this, s, host, technician, consent](const PeerPtr& p) {
      hostViewerOpened(s, p, host, technician, consent);
    };
  } else {
    h.onOpen = [this, s, code, technician, consent](const PeerPtr& p) {
      viewerOpened(s, p, code, technician, consent);
    };
  }
  h.onMessage = [this, s](const PeerPtr&, bool binary, std::string data) { fromViewer(s, binary, std::move(data)); };
  h.onClose = [this, s](const PeerPtr&) { finish(s, "viewer left"); };
  return Route{0, std::move(h)};
}

void Relay::viewerOpened(const SessionPtr& s, const PeerPtr& viewer, const std::string& code,
                         const std::string& technician, bool consent) {
  PeerPtr control;
  {
    std::lock_guard lock(mu_);
    s->viewer = viewer;
    auto it = codes_.find(code);
    if (it != codes_.end() && it->second.expires > unixNow()) control = it->second.agent.lock();
    if (control) open(s, control);
  }
  if (!control) {
    opts_.log->Log("viewer: unknown session number " + code);
    viewer->Send(notice({{"relay", "error"}, {"message", "unknown session number"}}), false);
    {
      std::lock_guard lock(mu_);
      s->over = true;
    }
    viewer->Close(4404, "unknown session number");
    return;
  }
  opts_.log->Log("session " + s->sid + ": viewer " + technician + " joined " + code);
  requestSession(s, viewer, control, technician, consent);
}

void Relay::open(const SessionPtr& s, const PeerPtr& control) {
  s->sid = randomHex(16);
  s->key = randomHex(32);
  s->control = control;
  sessions_[s->sid] = s;
}

void Relay::requestSession(const SessionPtr& s, const PeerPtr& viewer, const PeerPtr& control,
                           const std::string& technician, bool consent) {
  protocol::Control req;
  req.Type = "session";
  req.SessionID = s->sid;
  req.SessionKey = s->key;
  req.Technician = technician;
  req.Consent = consent;
  req.ICE = opts_.ice;
  req.MaxFile = opts_.maxFile;
  viewer->Send(notice({{"relay", "joined"}, {"sid", s->sid}, {"ice", iceJSON(opts_.ice)}}), false);
  control->Send(protocol::EncodeControl(req), false);
}

void Relay::fromViewer(const SessionPtr& s, bool binary, std::string data) {
  if (hostAuthFromViewer(s, binary, data)) return;
  PeerPtr agent;
  {
    std::lock_guard lock(mu_);
    if (s->over) return;
    if (!s->agentJoined) {
      if (s->early.size() < kMaxEarly) s->early.emplace_back(std::move(data), binary);
      return;
    }
    agent = s->agent.lock();
  }
  if (!agent) return;
  logTraffic("viewer>agent", binary, data);
  agent->Send(std::move(data), binary);
}

Route Relay::Agent(const UpgradeRequest& r) {
  std::string sid = queryValue(r.query, "sid");
  SessionPtr s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    if (it != sessions_.end()) s = it->second;
  }
  if (!s) {
    opts_.log->Log("agent session: unknown sid");
    return Route{404, {}};
  }
  if (header(r, "Authorization") != "Bearer " + s->key) {
    opts_.log->Log("session " + sid + ": agent with a wrong key refused");
    return Route{401, {}};
  }
  {
    std::lock_guard lock(mu_);
    if (s->claimed || s->over) return Route{409, {}};
    s->claimed = true;  // a second dial is refused
  }
  WsHandlers h;
  h.onOpen = [this, s](const PeerPtr& p) { agentOpened(s, p); };
  h.onMessage = [this, s](const PeerPtr&, bool binary, std::string data) { fromAgent(s, binary, std::move(data)); };
  // The agent's own close status goes to the viewer as it came.
  h.onClose = [this, s](const PeerPtr& p) {
    if (int code = p->PeerCloseCode()) return finish(s, "agent left", std::pair{code, p->PeerCloseReason()});
    finish(s, "agent left");
  };
  return Route{0, std::move(h)};
}

void Relay::agentOpened(const SessionPtr& s, const PeerPtr& agent) {
  std::deque<std::pair<std::string, bool>> early;
  PeerPtr viewer;
  bool replied;
  {
    std::lock_guard lock(mu_);
    s->agent = agent;
    s->agentJoined = true;
    early.swap(s->early);
    viewer = s->viewer.lock();
    replied = s->replied;
  }
  opts_.log->Log("session " + s->sid + ": agent connected");
  if (viewer && replied) viewer->Send(notice({{"relay", "connected"}}), false);
  // Sent before the upgrade is answered, so they go out first and in order.
  for (auto& [data, binary] : early) {
    logTraffic("viewer>agent", binary, data);
    agent->Send(std::move(data), binary);
  }
}

void Relay::fromAgent(const SessionPtr& s, bool binary, std::string data) {
  PeerPtr viewer;
  {
    std::lock_guard lock(mu_);
    if (!s->replied) {
      s->held.emplace_back(std::move(data), binary);
      return;
    }
    viewer = s->viewer.lock();
  }
  if (!viewer) return;
  logTraffic("agent>viewer", binary, data);
  viewer->Send(std::move(data), binary);
}

void Relay::finish(const SessionPtr& s, const std::string& reason,
                   std::optional<std::pair<int, std::string>> viewerClose) {
  PeerPtr viewer, agent, control;
  bool agentJoined;
  {
    std::lock_guard lock(mu_);
    if (s->over) return;
    s->over = true;
    sessions_.erase(s->sid);
    viewer = s->viewer.lock();
    agent = s->agent.lock();
    control = s->control.lock();
    agentJoined = s->agentJoined;
  }
  opts_.log->Log("session " + s->sid + ": ended, " + reason);
  // Peers that have already ended ignore these calls.
  if (viewer && viewerClose) {
    viewer->Close(viewerClose->first, viewerClose->second);
  } else if (viewer) {
    viewer->Close(reason == "declined" ? 4403 : 1000, reason);
  }
  if (agent) agent->Close(1000, reason);
  // An agent still asking its user, or about to dial, is told to drop it.
  if (!agentJoined && control && reason == "viewer left") {
    protocol::Control cancel;
    cancel.Type = "cancel";
    cancel.SessionID = s->sid;
    control->Send(protocol::EncodeControl(cancel), false);
  }
}

void Relay::logTraffic(const char* direction, bool binary, const std::string& data) {
  if (!opts_.traffic) return;
  // Microseconds since the epoch, so that tests can line relay times up
  // with the browser's clock.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string line = std::to_string(us) + " " + direction;
  if (!binary) {
    line += " text " + MaskSecrets(data);
  } else {
    int type = data.empty() ? -1 : static_cast<unsigned char>(data[0]);
    line += " binary " + std::to_string(type) + " " + std::to_string(data.size());
    if (type == 2 && data.size() == 5) {
      uint32_t seq = (uint32_t(uint8_t(data[1])) << 24) | (uint32_t(uint8_t(data[2])) << 16) |
                     (uint32_t(uint8_t(data[3])) << 8) | uint32_t(uint8_t(data[4]));
      line += " seq " + std::to_string(seq);
    }
  }
  opts_.traffic->Log(line);
}

}  // namespace devserver
