// The dev server's logic: the control endpoint "/ws/agent" with session
// numbers and device checks, the echo endpoint, and the test API. The
// transport calls in on its thread; the test API is called from any thread.
#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>

#include "base/text.h"
#include "devserver/devserver.h"
#include "devserver/hostlist.h"
#include "devserver/relay.h"
#include "devserver/transport.h"

namespace devserver {

namespace {

namespace json = boost::json;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A text member, its name matched without regard to letter case.
std::string textMember(const json::object& o, std::string_view name) {
  for (const auto& m : o) {
    if (sameName(m.key(), name) && m.value().is_string()) return std::string(m.value().get_string());
  }
  return "";
}

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(const Options& opts)
      : opts_(opts),
        log_(opts.log ? opts.log : base::Logger::Discard()),
        rng_(std::random_device{}()),
        relay_(RelayOptions{opts.ice, opts.maxFile, log_, opts.relayLog}) {}

  base::Status start() {
    TransportOptions t{opts_.host, opts_.port, opts_.certFile, opts_.keyFile, opts_.viewerDir,
                       [this](const HttpRequest& r) {
                         if (auto a = hostAccess_.Handle(r)) return a;
                         if (auto a = updates_.Handle(r)) return a;
                         if (auto a = registry_.Handle(r)) return a;
                         if (auto a = hostList_.Handle(r)) return a;
                         return maintenance_.Handle(r);
                       }};
    auto tr = Transport::Start(t, [this](const UpgradeRequest& r) { return route(r); });
    if (!tr) return base::Fail(tr.error());
    transport_ = std::move(*tr);
    return {};
  }

  std::string Origin() const override {
    bool tls = !opts_.certFile.empty();
    return std::string(tls ? "https" : "http") + "://" + opts_.host + ":" + std::to_string(transport_->Port());
  }

  int HelloCount() const override {
    std::lock_guard lock(mu_);
    return static_cast<int>(hellos_.size());
  }

  base::Result<std::string> WaitHello(const base::Context& ctx, int n) override {
    if (n < 1) return base::Fail("wait for hello: hellos are counted from 1");
    auto reg = ctx.OnDone([this] { wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return static_cast<int>(hellos_.size()) >= n || ctx.Done(); });
    if (static_cast<int>(hellos_.size()) < n) return base::Fail(base::Wrap("wait for hello", ctx.Err()));
    return hellos_[n - 1];
  }

  base::Result<std::string> NextFromAgent(const base::Context& ctx) override {
    auto reg = ctx.OnDone([this] { wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !fromAgent_.empty() || ctx.Done(); });
    if (fromAgent_.empty()) return base::Fail(base::Wrap("wait for agent message", ctx.Err()));
    std::string msg = std::move(fromAgent_.front());
    fromAgent_.pop_front();
    return msg;
  }

  base::Status SendToAgent(const std::string& text) override {
    PeerPtr p = newestAgent();
    if (!p) return base::Fail("no agent connected");
    log_->Log("to agent: " + MaskSecrets(text));
    p->Send(text, false);
    return {};
  }

  base::Result<std::string> SendCode() override {
    PeerPtr p = newestAgent();
    if (!p) return base::Fail("no agent connected");
    return sendCode(p);
  }

  std::pair<std::string, int64_t> LastCode() const override {
    std::lock_guard lock(mu_);
    return lastCode_;
  }

  void DropAgents() override {
    for (const PeerPtr& p : liveAgents()) p->Drop();
  }

  void CloseAgents(int code, const std::string& reason) override {
    for (const PeerPtr& p : liveAgents()) p->Close(code, reason);
  }

  void RefuseUpgrades(int status) override {
    std::lock_guard lock(mu_);
    refuse_ = status;
  }

  int UpgradeAttempts() const override {
    std::lock_guard lock(mu_);
    return upgrades_;
  }

  Registry& Registrations() override { return registry_; }
  HostAccessServer& HostAccessRules() override { return hostAccess_; }
  devserver::Maintenance& Maintenance() override { return maintenance_; }
  Updates& Releases() override { return updates_; }

  std::string UpgradeHeader(const std::string& name) const override {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : lastHeaders_) {
      if (sameName(k, name)) return v;
    }
    return "";
  }

 private:
  Route route(const UpgradeRequest& r) {
    std::lock_guard lock(mu_);
    lastHeaders_ = r.headers;
    if (r.path == "/ws/agent") {
      ++upgrades_;
      if (refuse_ != 0) {
        log_->Log("refusing agent upgrade with HTTP " + std::to_string(refuse_));
        return Route{refuse_, {}};
      }
      return Route{0, agentHandlers()};
    }
    if (r.path == "/ws/echo") return Route{0, echoHandlers()};
    if (r.path == "/ws/viewer") return relay_.Viewer(r);
    if (r.path == "/ws/agent/session") return relay_.Agent(r);
    return Route{404, {}};
  }

  WsHandlers agentHandlers() {
    WsHandlers h;
    h.onOpen = [this](const PeerPtr& p) {
      log_->Log("agent connected");
      std::lock_guard lock(mu_);
      agents_.push_back(p);
    };
    h.onMessage = [this](const PeerPtr& p, bool binary, std::string data) { onAgentMessage(p, binary, data); };
    h.onClose = [this](const PeerPtr& p) {
      log_->Log("agent disconnected");
      relay_.ControlClosed(p);
      hostList_.Closed(p);
      std::lock_guard lock(mu_);
      std::erase_if(agents_, [&](const std::weak_ptr<Peer>& w) { return w.expired() || w.lock() == p; });
    };
    return h;
  }

  static WsHandlers echoHandlers() {
    WsHandlers h;
    h.onMessage = [](const PeerPtr& p, bool binary, std::string data) { p->Send(std::move(data), binary); };
    return h;
  }

  void onAgentMessage(const PeerPtr& p, bool binary, const std::string& data) {
    if (binary) {
      log_->Log("agent sent a binary message of " + std::to_string(data.size()) + " bytes; ignored");
      return;
    }
    log_->Log("from agent: " + MaskSecrets(data));
    boost::system::error_code ec;
    json::value v = json::parse(data, ec);
    if (ec || !v.is_object()) {
      log_->Log("agent message is not a JSON object; ignored");
      return;
    }
    const json::object& msg = v.get_object();
    std::string type = textMember(msg, "type");

    if (type == "hello") {
      {
        std::lock_guard lock(mu_);
        hellos_.push_back(data);
      }
      cv_.notify_all();
      std::string mode = textMember(msg, "mode");
      if (mode == "host") {
        if (!knownDevice(textMember(msg, "device_id"), textMember(msg, "token"))) {
          log_->Log("unknown device " + base::Quote(textMember(msg, "device_id")) + "; closing");
          p->Close(1008, "unauthorized device");
        } else {
          {
            std::lock_guard lock(mu_);
            std::erase_if(hostConns_, [](const auto& h) { return h.first.expired(); });
            hostConns_.emplace_back(p, textMember(msg, "device_id"));
          }
          relay_.HostOnline(textMember(msg, "device_id"), p);
          hostList_.Online(textMember(msg, "device_id"), textMember(msg, "hostname"), p);
        }
      } else if (mode == "quicksupport" && opts_.autoCode) {
        sendCode(p);
      }
      return;
    }

    maintenance_.Received(type, data);
    {
      std::lock_guard lock(mu_);
      fromAgent_.push_back(data);
    }
    cv_.notify_all();
    if (type == "session_reply") {
      relay_.SessionReply(textMember(msg, "sid"), msg.contains("accept") && msg.at("accept") == true,
                          textMember(msg, "message"));
    } else if (type == "host_auth_reply") {
      relay_.HostAuthReply(textMember(msg, "sid"), msg.contains("accept") && msg.at("accept") == true,
                           textMember(msg, "message"));
    } else if (type == "code_request") {
      sendCode(p);
    } else if (type == "code_revoke") {
      relay_.CodeRevoked(p);
      {
        std::lock_guard lock(mu_);
        lastCode_ = {"", 0};
      }
      sendToPeer(p, json::serialize(json::object{{"type", "code"}}));
    }
  }

  // A new session number: nine digits, valid for codeTTL.
  std::string sendCode(const PeerPtr& p) {
    std::string code;
    int64_t expires = unixNow() + opts_.codeTTL.count();
    {
      std::lock_guard lock(mu_);
      code = std::to_string(std::uniform_int_distribution<int64_t>(100000000, 999999999)(rng_));
      lastCode_ = {code, expires};
    }
    relay_.CodeIssued(code, expires, p);
    sendToPeer(p, json::serialize(json::object{{"type", "code"}, {"code", code}, {"expires", expires}}));
    return code;
  }

  void sendToPeer(const PeerPtr& p, std::string text) {
    log_->Log("to agent: " + MaskSecrets(text));
    p->Send(std::move(text), false);
  }

  // A removed device keeps no way in: its control connections end (the
  // host's next hello is refused) and so do its sessions.
  void deviceRemoved(const std::string& id) {
    std::vector<PeerPtr> ended;
    {
      std::lock_guard lock(mu_);
      std::erase_if(hostConns_, [&](const auto& h) {
        if (h.second != id) return h.first.expired();
        if (auto p = h.first.lock()) ended.push_back(std::move(p));
        return true;
      });
    }
    for (const PeerPtr& p : ended) {
      log_->Log("device " + id + " removed; closing its control connection");
      relay_.DeviceRemoved(p);
      p->Close(1008, "device removed");
    }
  }

  bool knownDevice(const std::string& id, const std::string& token) const {
    if (id.empty()) return false;
    return std::ranges::any_of(opts_.devices, [&](const auto& d) { return d.first == id && d.second == token; }) ||
           registry_.Known(id, token);
  }

  std::vector<PeerPtr> liveAgents() const {
    std::vector<PeerPtr> out;
    std::lock_guard lock(mu_);
    for (const auto& w : agents_) {
      if (auto p = w.lock()) out.push_back(std::move(p));
    }
    return out;
  }

  PeerPtr newestAgent() const {
    auto all = liveAgents();
    return all.empty() ? nullptr : all.back();
  }

  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  const Options opts_;
  const base::LoggerPtr log_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::mt19937_64 rng_;
  std::vector<std::string> hellos_;
  std::deque<std::string> fromAgent_;
  std::pair<std::string, int64_t> lastCode_;
  std::vector<std::weak_ptr<Peer>> agents_;  // oldest first
  // Host control connections and the device each said hello as.
  std::vector<std::pair<std::weak_ptr<Peer>, std::string>> hostConns_;
  std::vector<std::pair<std::string, std::string>> lastHeaders_;
  int refuse_ = 0;
  int upgrades_ = 0;
  Relay relay_;
  Registry registry_{log_, [this](const std::string& id) { deviceRemoved(id); }};
  HostAccessServer hostAccess_{log_, [this](const std::string& id, const std::string& token) {
                                 return knownDevice(id, token);
                               }};
  devserver::Maintenance maintenance_{log_, [this](const std::string& text) { return SendToAgent(text); }};
  Updates updates_;
  HostList hostList_{[this] {
    std::vector<std::string> ids = registry_.DeviceIDs();
    for (const auto& d : opts_.devices) ids.push_back(d.first);
    return ids;
  }};

  // Last member: destroyed first, so no transport callback outlives the state.
  std::unique_ptr<Transport> transport_;
};

}  // namespace

base::Result<std::unique_ptr<Server>> Server::Start(const Options& opts) {
  auto s = std::make_unique<ServerImpl>(opts);
  if (auto st = s->start(); !st) return base::Fail(st.error());
  return std::unique_ptr<Server>(std::move(s));
}

}  // namespace devserver
