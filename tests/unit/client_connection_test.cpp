// The control connection against the dev server over real loopback sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "client_host_fixture.h"
#include "devserver/devserver.h"
#include "net/websocket.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A window stand-in that records what the agent shows.
class RecordingUI : public platform::UI {
 public:
  // Consent prompts wait until the test answers them.
  bool AskConsent(const std::string& technician, std::chrono::milliseconds) override {
    add("consent " + technician);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answers_ > 0; });
    answers_--;
    return allow_;
  }
  void answer(bool allow) {
    std::lock_guard lock(mu_);
    allow_ = allow;
    answers_++;
    cv_.notify_all();
  }
  bool AskRecording(const std::string&, std::chrono::milliseconds) override { return false; }
  void OnExit(std::function<void()>) override {}
  void Quit() override {}
  base::Status Run() override { return {}; }
  void SessionEnded(const std::string&) override {}
  void SessionStarted(const std::string& sid, const std::string&, std::function<void()> disconnect) override {
    add("session " + sid);
    std::lock_guard lock(mu_);
    disconnect_ = std::move(disconnect);
  }
  // The banner's disconnect button of the newest session.
  void disconnect() {
    std::function<void()> d;
    {
      std::lock_guard lock(mu_);
      d = disconnect_;
    }
    if (d) d();
  }
  void ShowCode(const std::string& code, platform::SysTime expires) override {
    add("code " + code + " " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()));
  }
  void ShowStatus(const std::string& text) override { add("status " + text); }

  // Waits until a shown line equals want; returns all lines seen.
  bool waitFor(const std::string& want, base::Duration limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), want) != lines_.end(); });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int answers_ = 0;
  bool allow_ = false;
  std::function<void()> disconnect_;
};

class ControlConnection : public clienttest::HostAgentTest {
 protected:
  void SetUp() override {
    startServer({}, "connection");
    ui = std::make_shared<RecordingUI>();
  }

  client::Options host() {
    client::Options o = HostAgentTest::host();
    o.Version = "1.0.36";
    o.Hostname = "pc-17";
    o.UI = ui;
    return o;
  }
  // The same computer without a device identity.
  client::Options quickSupport() {
    client::Options o = host();
    o.Mode = "quicksupport";
    o.DeviceID.clear();
    o.Token.clear();
    return o;
  }

  // Starts the client; every retry wait is recorded and lasts only a moment.
  void start(client::Options o) {
    tasks.Go([this, o] {
      client::runWith(ctx, o, [this](const base::Context& c, base::Duration d) {
        {
          std::lock_guard lock(mu);
          waits.push_back(d);
        }
        return !c.WaitFor(10ms);
      });
    });
  }
  std::vector<base::Duration> recordedWaits() {
    std::lock_guard lock(mu);
    return waits;
  }
  boost::json::object hello(int n) {
    auto h = server->WaitHello(timeout(), n);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    return h ? boost::json::parse(*h).as_object() : boost::json::object{};
  }
  void waitUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000 && !cond(); i++) std::this_thread::sleep_for(10ms);
  }

  std::shared_ptr<RecordingUI> ui;
  std::mutex mu;
  std::vector<base::Duration> waits;
};

std::vector<std::string> keys(const boost::json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

TEST_F(ControlConnection, QuickSupportHelloCarriesOnlyWhatItHas) {
  start(quickSupport());
  auto h = hello(1);
  EXPECT_EQ(keys(h), (std::vector<std::string>{"type", "mode", "version", "hostname", "os", "multi_session"}));
  EXPECT_EQ(h["type"], "hello");
  EXPECT_EQ(h["mode"], "quicksupport");
  EXPECT_EQ(h["version"], "1.0.36");
  EXPECT_EQ(h["hostname"], "pc-17");
  EXPECT_EQ(h["os"], "windows");
  EXPECT_EQ(h["multi_session"], true);
}

TEST_F(ControlConnection, HostHelloAnnouncesWhatTheOptionsProvide) {
  auto o = host();
  auto desktop = std::make_shared<platform::SimDesktop>(platform::Options{});
  desktop->SetUserName("anna");
  o.Desktop = desktop;
  o.HostPasswordPath = ::testing::TempDir() + "host-password.hash";
  o.Restart = [] { return base::Status{}; };
  o.LogPath = logPath;
  start(o);
  auto h = hello(1);
  EXPECT_EQ(h["mode"], "host");
  EXPECT_EQ(h["user"], "anna");
  EXPECT_EQ(h["device_id"], "dev-1");
  EXPECT_EQ(h["token"], "secret-token");
  for (auto k : {"host_auth", "can_set_password", "can_restart", "can_log"}) EXPECT_EQ(h[k], true) << k;
  for (auto k : {"can_update", "can_inventory", "can_winupdate", "can_netscan"}) EXPECT_FALSE(h.contains(k)) << k;
  EXPECT_TRUE(ui->waitFor("status Mit dem Server verbunden."));
  EXPECT_THAT(readFile(logPath), ::testing::Not(HasSubstr("secret-token")));
}

TEST_F(ControlConnection, ShowsTheSessionNumberAndStatus) {
  start(quickSupport());
  hello(1);
  auto [code, expires] = server->LastCode();
  waitUntil([&] { return !server->LastCode().first.empty(); });
  std::tie(code, expires) = server->LastCode();
  ASSERT_EQ(code.size(), 9u);
  EXPECT_TRUE(ui->waitFor("code " + code + " " + std::to_string(expires)));
  EXPECT_TRUE(ui->waitFor("status Bereit. Nennen Sie die Nummer Ihrem Supporter."));
  auto lines = ui->lines();
  auto connected = std::find(lines.begin(), lines.end(), "status Verbunden – warte auf Sitzungsnummer …");
  auto ready = std::find(lines.begin(), lines.end(), "status Bereit. Nennen Sie die Nummer Ihrem Supporter.");
  EXPECT_LT(connected, ready);
}

// Numbers that live two seconds: once one expires, the window stops showing
// it, and the agent connects again for a new one as soon as no session runs
// (a session waiting at its consent prompt counts).
TEST_F(ControlConnection, ExpiredNumberIsReplacedWhenNoSessionRuns) {
  for (bool sessionAtExpiry : {false, true}) {
    SCOPED_TRACE(sessionAtExpiry ? "session at expiry" : "no session");
    devserver::Options so;
    so.codeTTL = 2s;
    startServer(so, "connection");
    ui = std::make_shared<RecordingUI>();
    start(quickSupport());
    hello(1);
    waitUntil([&] { return !server->LastCode().first.empty(); });
    auto first = server->LastCode();
    ASSERT_TRUE(ui->waitFor("code " + first.first + " " + std::to_string(first.second)));
    if (sessionAtExpiry) {
      ASSERT_TRUE(server->SendToAgent(R"({"type":"session","sid":"s-1","key":"k","technician":"Tom","consent":true})"));
      ASSERT_TRUE(ui->waitFor("consent Tom"));
    }
    EXPECT_TRUE(ui->waitFor("code  0"));  // taken off the window at the expiry
    EXPECT_TRUE(ui->waitFor("status Die Sitzungsnummer ist abgelaufen – neue Nummer wird angefordert …"));
    if (sessionAtExpiry) {
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(server->HelloCount(), 1) << "the connection of a running session was closed";
      ui->answer(false);
    }
    hello(2);
    waitUntil([&] { return server->LastCode().first != first.first; });
    auto second = server->LastCode();
    EXPECT_NE(second.first, first.first);
    EXPECT_TRUE(ui->waitFor("code " + second.first + " " + std::to_string(second.second)));
    EXPECT_THAT(readFile(logPath), HasSubstr("control connection: session number expired"));
    TearDown();
  }
}

TEST_F(ControlConnection, ReconnectsAfterTheServerDropsTheConnection) {
  start(quickSupport());
  hello(1);
  server->DropAgents();
  hello(2);
  EXPECT_EQ(recordedWaits(), std::vector<base::Duration>{1s});
  EXPECT_TRUE(ui->waitFor("status Keine Verbindung zum Server – neuer Versuch …"));
  EXPECT_THAT(readFile(logPath), HasSubstr("control connection: "));
}

TEST_F(ControlConnection, RejectionsWaitFiveMinutes) {
  struct Case {
    const char* name;
    std::function<void(devserver::Server&)> reject;
  } cases[] = {
      {"401 on upgrade", [](devserver::Server& s) { s.RefuseUpgrades(401); }},
      {"close 1008", [](devserver::Server& s) { s.CloseAgents(1008, "policy"); }},
      {"error unauthorized", [](devserver::Server& s) {
         s.SendToAgent(R"({"type":"error","message":"device unauthorized"})");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start(quickSupport());
    hello(1);
    c.reject(*server);
    if (std::string(c.name) == "401 on upgrade") server->DropAgents();
    waitUntil([&] {
      auto w = recordedWaits();
      return std::find(w.begin(), w.end(), 300s) != w.end();
    });
    EXPECT_THAT(recordedWaits(), ::testing::Contains(300s));
    EXPECT_TRUE(ui->waitFor("status Gerät wurde vom Server abgelehnt (entfernt oder gesperrt)."));
    EXPECT_THAT(readFile(logPath), HasSubstr("control connection: device credentials rejected"));
    if (std::string(c.name) == "error unauthorized") {
      EXPECT_TRUE(ui->waitFor("status device unauthorized"));
    }
    TearDown();
    waits.clear();
  }
}

TEST_F(ControlConnection, OversizedMessageEndsTheConnection) {
  start(quickSupport());
  hello(1);
  std::string big = R"({"type":"error","message":")" + std::string(4194304, 'x') + R"("})";
  ASSERT_TRUE(server->SendToAgent(big));
  hello(2);
  EXPECT_EQ(recordedWaits(), std::vector<base::Duration>{1s});
  EXPECT_FALSE(ui->waitFor("status " + std::string(4194304, 'x'), 100ms));
}

TEST_F(ControlConnection, UnreachableServerBacksOff) {
  auto o = quickSupport();
  server.reset();  // nothing listens there any more
  start(o);
  waitUntil([&] { return recordedWaits().size() >= 7; });
  cancel();
  tasks.Wait();
  auto w = recordedWaits();
  ASSERT_GE(w.size(), 7u);
  w.resize(7);
  EXPECT_EQ(w, (std::vector<base::Duration>{1s, 2s, 4s, 8s, 16s, 32s, 32s}));
}

TEST_F(ControlConnection, UnsupportedSchemeIsLoggedAndRetried) {
  auto o = quickSupport();
  o.Server = "ftp://127.0.0.1:1";
  start(o);
  waitUntil([&] { return recordedWaits().size() >= 2; });
  EXPECT_THAT(readFile(logPath), HasSubstr("control connection: unsupported server scheme \"ftp\""));
}

TEST_F(ControlConnection, HostModeRefusesPlainTransportToHostNames) {
  auto o = host();
  o.Server = "http://localhost:1";
  start(o);
  waitUntil([&] { return recordedWaits().size() >= 1; });
  EXPECT_THAT(readFile(logPath),
              HasSubstr("control connection: der Host benötigt eine HTTPS-Verbindung zum Ambervolta-Server"));
}

// Requests and the replies that an agent without those abilities gives.
TEST_F(ControlConnection, RepliesToMaintenanceRequests) {
  struct Case {
    bool hostMode;
    std::string request, replyType, message;
  } cases[] = {
      {true, R"({"type":"host_restart"})", "restart_reply", "Dieser Agent unterstützt keinen Host-Neustart"},
      {false, R"({"type":"host_restart","request_id":"r1"})", "restart_reply",
       "Dieser Agent unterstützt keinen Host-Neustart"},
      {true, R"({"type":"host_update","request_id":"r2"})", "update_reply", "Dieser Agent unterstützt kein Fernupdate"},
      {true, R"({"type":"host_log","request_id":"r3"})", "log_reply", "Dieser Agent kann sein Protokoll nicht senden"},
      {true, R"({"type":"host_inventory","request_id":"r4"})", "inventory_reply",
       "Dieser Agent unterstützt kein Geräte-Inventar"},
      {true, R"({"type":"host_winupdate","request_id":"r5","action":"search"})", "winupdate_reply",
       "Dieser Agent unterstützt keine Windows-Updates"},
      {true, R"({"type":"host_netscan"})", "netscan_reply", "Ungültige Anforderung"},
      {false, R"({"type":"host_netscan","request_id":"r6"})", "netscan_reply",
       "Dieser Agent unterstützt keinen Netzwerk-Scan"},
      {true, R"({"type":"host_netdeploy","request_id":"r7","data":{"password":"p"}})", "netdeploy_reply",
       "Dieser Agent unterstützt keine Verteilung"},
      {false, R"({"type":"host_password","request_id":"r8","password":"abcdefghijkl"})", "password_reply",
       "Dieser Agent unterstützt kein Host-Kennwort aus der Ferne"},
  };
  for (bool hostMode : {false, true}) {
    SetUp();
    start(hostMode ? host() : quickSupport());
    hello(1);
    for (const auto& c : cases) {
      if (c.hostMode != hostMode) continue;
      SCOPED_TRACE(c.request);
      ASSERT_TRUE(server->SendToAgent(c.request));
      auto r = next();
      EXPECT_EQ(r["type"], c.replyType.c_str());
      EXPECT_EQ(r["message"], c.message.c_str());
      EXPECT_FALSE(r.contains("accept"));
      auto req = boost::json::parse(c.request).as_object();
      EXPECT_EQ(r.contains("request_id"), req.contains("request_id"));
      if (req.contains("request_id")) {
        EXPECT_EQ(r["request_id"], req["request_id"]);
      }
      EXPECT_FALSE(r.contains("data"));
    }
    TearDown();
  }
}

TEST_F(ControlConnection, HostPasswordEntryRules) {
  struct Case {
    std::string password, message;
  } cases[] = {
      {"", "Bitte ein neues Host-Kennwort eingeben."},
      {"äääääääääää", "Das Host-Kennwort muss mindestens 12 Zeichen lang sein."},  // 11 characters, 22 bytes
      {std::string(1025, 'a'), "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes)."},
  };
  auto o = host();
  o.HostPasswordPath = ::testing::TempDir() + "host-password.hash";
  start(o);
  hello(1);
  for (const auto& c : cases) {
    boost::json::object req{{"type", "host_password"}, {"request_id", "p"}, {"password", c.password}};
    ASSERT_TRUE(server->SendToAgent(boost::json::serialize(req)));
    auto r = next();
    EXPECT_EQ(r["type"], "password_reply");
    EXPECT_EQ(r["message"], c.message.c_str());
  }
  EXPECT_THAT(readFile(logPath), ::testing::Not(HasSubstr("äääää")));
}

TEST_F(ControlConnection, IgnoresWhatItShouldNotAnswer) {
  start(quickSupport());
  hello(1);
  // host_auth outside host mode, an unknown type, and a known type in other letter case get no reply
  for (auto m : {R"({"type":"host_auth","sid":"s","password":"x"})", R"({"type":"nonsense"})",
                 R"({"type":"Host_Log","request_id":"q"})"})
    ASSERT_TRUE(server->SendToAgent(m));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_log","request_id":"after"})"));
  auto r = next();
  EXPECT_EQ(r["type"], "log_reply");
  EXPECT_EQ(r["request_id"], "after");
}

TEST_F(ControlConnection, DuplicateSessionRequestsStartOneSession) {
  start(quickSupport());
  hello(1);
  auto req = R"({"type":"session","sid":"s-1","key":"k","technician":"Tom","consent":true})";
  ASSERT_TRUE(server->SendToAgent(req));
  ASSERT_TRUE(server->SendToAgent(req));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_log","request_id":"marker"})"));
  EXPECT_EQ(next()["type"], "log_reply");  // both requests are still at the prompt
  ASSERT_TRUE(ui->waitFor("consent Tom"));
  ui->answer(false);
  auto r = next();
  EXPECT_EQ(r["type"], "session_reply");
  EXPECT_EQ(r["sid"], "s-1");
  EXPECT_FALSE(r.contains("accept"));
  EXPECT_FALSE(r.contains("message"));
  auto extra = server->NextFromAgent([] {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), 300ms);
    return c;
  }());
  EXPECT_FALSE(extra) << *extra;
}

TEST_F(ControlConnection, HostModeRequiresAGrantOrAnOpenNumberWindow) {
  start(host());
  hello(1);
  ASSERT_TRUE(server->SendToAgent(R"({"type":"session","sid":"s-2","key":"k","consent":true})"));
  auto r = next();
  EXPECT_EQ(r["type"], "session_reply");
  EXPECT_EQ(r["sid"], "s-2");
  EXPECT_EQ(r["message"], "host_auth_invalid");
}

// Six technicians join the same quick-support agent at once: five sessions
// run, the sixth request is answered "busy".
TEST_F(ControlConnection, FiveSessionsAtOnceAndTheSixthIsBusy) {
  auto o = quickSupport();
  o.Desktop = std::make_shared<platform::SimDesktop>(platform::Options{});
  start(o);
  hello(1);
  waitUntil([&] { return !server->LastCode().first.empty(); });
  std::string viewerURL = "ws" + server->Origin().substr(4) + "/ws/viewer?code=" + server->LastCode().first +
                          "&technician=T&consent=0";
  std::vector<net::WebSocketPtr> viewers;
  for (int i = 0; i < 6; i++) {
    auto v = net::Dial(timeout(), viewerURL, {});
    ASSERT_TRUE(v) << v.error().message();
    viewers.push_back(*v);
  }
  int accepted = 0, busy = 0;
  for (auto& v : viewers) {
    for (;;) {
      auto m = v->Read(timeout());
      ASSERT_TRUE(m) << m.error().message();
      auto j = boost::json::parse(m->data).as_object();
      if (!j.contains("relay") || j["relay"] != "session_reply") continue;
      if (j["accept"] == true) accepted++;
      if (j["message"] == "busy") busy++;
      break;
    }
  }
  EXPECT_EQ(accepted, 5);
  EXPECT_EQ(busy, 1);
  for (auto& v : viewers) v->CloseNow();
}

// However the agent ends a session, the viewer on the far side of the relay
// gets the agent's close frame, 1000 "session ended", not a dropped connection.
TEST_F(ControlConnection, EveryEndOfASessionReachesTheViewerAsACloseFrame) {
  struct Case {
    const char* name;
    std::function<void(net::WebSocket& viewer)> end;
  } cases[] = {
      {"bye from the viewer",
       [](net::WebSocket& v) { ASSERT_TRUE(v.WriteText(base::Context::Background(), R"({"t":"bye"})")); }},
      {"disconnect button", [this](net::WebSocket&) { ui->disconnect(); }},
      {"end of the run context", [this](net::WebSocket&) { cancel(); }},
  };
  // Each case a few times: whether a read or a write is under way when the
  // session ends varies from run to run.
  for (int round = 0; round < 12; round++) {
    const Case& c = cases[round % 3];
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto o = quickSupport();
    o.Desktop = std::make_shared<platform::SimDesktop>(platform::Options{});
    start(o);
    hello(1);
    waitUntil([&] { return !server->LastCode().first.empty(); });
    auto v = net::Dial(timeout(), "ws" + server->Origin().substr(4) + "/ws/viewer?code=" + server->LastCode().first +
                                      "&technician=T&consent=0", {});
    ASSERT_TRUE(v) << v.error().message();
    auto viewer = *v;
    // The agent's hello comes through once its session is up.
    for (;;) {
      auto m = viewer->Read(timeout());
      ASSERT_TRUE(m) << m.error().message();
      if (!m->binary && m->data.find(R"("t":"hello")") != std::string::npos) break;
    }
    c.end(*viewer);
    // Not from the test's context: the last case ends that one.
    auto [readCtx, stopReading] = base::WithTimeout(base::Context::Background(), 10s);
    base::Result<net::Message> m;
    while ((m = viewer->Read(readCtx))) {
    }
    stopReading();
    EXPECT_EQ(viewer->CloseCode(), 1000) << m.error().message();
    EXPECT_EQ(viewer->CloseReason(), "session ended");
  }
}

}  // namespace
