// Maintenance reports over the control connection against the dev server:
// Windows Update runs across reconnects, inventory timing and limits, and the
// log tail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "client/reports.h"
#include "client_host_fixture.h"
#include "devserver/devserver.h"
#include "net/http.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace json = boost::json;

// A provider whose runs and collections the test drives step by step.
class SteppedProvider : public inventory::Provider {
 public:
  base::Result<inventory::Inventory> Collect(const base::Context& ctx) override {
    auto wake = ctx.OnDone([this] { notify(); });
    std::unique_lock lock(mu_);
    collections_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return collectOpen_ || ctx.Done(); });
    return doc_;
  }
  inventory::UpdateRun WindowsUpdate(const base::Context& ctx, inventory::UpdateRun run,
                                     const inventory::Progress& progress) override {
    auto wake = ctx.OnDone([this] { notify(); });
    for (;;) {
      std::optional<inventory::UpdateRun> next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !steps_.empty() || ctx.Done(); });
        if (steps_.empty()) return run;
        next = steps_.front();
        steps_.pop_front();
      }
      run = *next;
      if (inventory::terminal(run.State)) return run;
      progress(run);
    }
  }
  // The next state the run reaches (a final one ends it).
  void step(inventory::UpdateRun r) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(r));
    cv_.notify_all();
  }
  void openCollections(inventory::Inventory doc) {
    std::lock_guard lock(mu_);
    doc_ = std::move(doc);
    collectOpen_ = true;
    cv_.notify_all();
  }
  bool waitCollections(int n, base::Duration limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return collections_ >= n; });
  }
  int collections() {
    std::lock_guard lock(mu_);
    return collections_;
  }

 private:
  void notify() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<inventory::UpdateRun> steps_;
  bool collectOpen_ = false;
  inventory::Inventory doc_;
  int collections_ = 0;
};

class Reporting : public clienttest::HostAgentTest {
 protected:
  void SetUp() override {
    startServer({}, "reporting");
    provider = std::make_shared<SteppedProvider>();
  }
  client::Options host() {
    client::Options o = HostAgentTest::host();
    o.Inventory = provider;
    o.InventoryDelay = 1h;  // no collection unless a test asks for it
    return o;
  }
  static inventory::UpdateRun at(inventory::UpdateRun r, const char* state, const char* message) {
    r.State = state;
    r.Message = message;
    return r;
  }

  std::shared_ptr<SteppedProvider> provider;
};

TEST_F(Reporting, RunReportedWhileDisconnectedArrivesOnceWithItsLatestState) {
  start(host());
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_winupdate","request_id":"w1","action":"install","technician":"Tom"})"));
  // The run's first report may overtake the reply.
  auto r = next(), first = next();
  if (r["type"] == "winupdate_run") std::swap(r, first);
  EXPECT_EQ(r["type"], "winupdate_reply");
  EXPECT_EQ(r["accept"], true);
  ASSERT_EQ(first["type"], "winupdate_run");
  auto run0 = data(first);
  EXPECT_EQ(run0["state"], "searching");
  EXPECT_EQ(run0["message"], "Suche nach Updates …");
  EXPECT_EQ(run0["technician"], "Tom");
  EXPECT_EQ(run0["action"], "install");

  // The same state twice with different messages: both go out.
  inventory::UpdateRun base = inventory::NewRun("install", "Tom", run0["started_at"].as_int64());
  provider->step(at(base, "downloading", "2 Update(s) werden heruntergeladen …"));
  provider->step(at(base, "downloading", "3 Update(s) werden heruntergeladen …"));
  auto d1 = next(), d2 = next();
  EXPECT_EQ(data(d1)["message"], "2 Update(s) werden heruntergeladen …");
  EXPECT_EQ(data(d2)["message"], "3 Update(s) werden heruntergeladen …");

  // The connection goes down; the run goes on to its end meanwhile.
  server->RefuseUpgrades(503);
  int attempts = server->UpgradeAttempts();
  server->DropAgents();
  for (int i = 0; i < 1000 && server->UpgradeAttempts() == attempts; i++) std::this_thread::sleep_for(10ms);
  provider->step(at(base, "installing", "3 Update(s) werden installiert …"));
  auto done = at(base, "done", "3 von 3 Update(s) installiert.");
  done.Found = done.Installed = 3;
  provider->step(done);
  ASSERT_TRUE(waitLog("windows update (install by Tom): done: 3 von 3 Update(s) installiert."));
  ASSERT_TRUE(provider->waitCollections(1));  // the inventory after the run
  provider->openCollections({});
  ASSERT_TRUE(waitLog("inventory: send: keine Verbindung zum Server"));

  server->RefuseUpgrades(0);
  ASSERT_TRUE(server->WaitHello(timeout(), 2));
  auto after = next();
  ASSERT_EQ(after["type"], "winupdate_run");
  auto last = data(after);
  EXPECT_EQ(last["state"], "done");
  EXPECT_EQ(last["message"], "3 von 3 Update(s) installiert.");
  EXPECT_EQ(last["installed"], 3);
  expectQuiet();  // "installing" was skipped, and "done" is not sent twice
  EXPECT_EQ(server->Maintenance().Runs().size(), 4u);
}

TEST_F(Reporting, OneWindowsUpdateRunAtATime) {
  start(host());
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  struct Case {
    std::string request, message;
    bool accept;
  } cases[] = {
      {R"({"type":"host_winupdate","request_id":"a","action":"search","technician":"Tom"})", "", true},
      {R"({"type":"host_winupdate","request_id":"b","action":"install","technician":"Eva"})",
       "Auf diesem Host läuft bereits eine Windows-Update-Aktion", false},
      {R"({"type":"host_winupdate","request_id":"c","action":"reboot"})", "Unbekannte Windows-Update-Aktion", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(server->SendToAgent(c.request));
    auto r = next();
    while (r["type"] == "winupdate_run") r = next();
    EXPECT_EQ(r["type"], "winupdate_reply");
    EXPECT_EQ(r.contains("accept"), c.accept);
    if (!c.accept) {
      EXPECT_EQ(r["message"], c.message.c_str());
    }
  }
  // Once the first run has ended, a new one may start.
  auto done = inventory::NewRun("search", "Tom", 1);
  done.State = "done";
  provider->step(done);
  provider->openCollections({});
  ASSERT_TRUE(waitLog("windows update (search by Tom): done"));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_winupdate","request_id":"d","action":"install","technician":"Eva"})"));
  for (auto r = next();; r = next()) {
    if (r["type"] != "winupdate_reply") continue;
    EXPECT_EQ(r["request_id"], "d");
    EXPECT_EQ(r["accept"], true);
    break;
  }
}

// The inventory follows every connect after the first delay.
TEST_F(Reporting, InventoryAfterEveryConnect) {
  inventory::Inventory doc;
  doc.OS.Name = "Microsoft Windows 11 Pro";
  provider->openCollections(doc);
  auto o = host();
  o.InventoryDelay = 50ms;
  start(o);
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(server->WaitHello(timeout(), n));
    auto m = next();
    ASSERT_EQ(m["type"], "inventory");
    EXPECT_EQ(data(m)["os"].as_object()["name"], "Microsoft Windows 11 Pro");
    EXPECT_TRUE(data(m)["software"].is_array());
    server->DropAgents();
  }
  EXPECT_EQ(provider->collections(), 2);
  EXPECT_EQ(server->Maintenance().InventoryCount(), 2);
}

TEST_F(Reporting, TwoInventoryRequestsRunOneCollection) {
  start(host());
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_inventory","request_id":"i1"})"));
  ASSERT_TRUE(provider->waitCollections(1));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_inventory","request_id":"i2"})"));
  for (auto id : {"i1", "i2"}) {
    auto r = next();
    EXPECT_EQ(r["type"], "inventory_reply");
    EXPECT_EQ(r["request_id"], id);
    EXPECT_EQ(r["accept"], true);
  }
  // The second request finds the first collection under way and does nothing.
  EXPECT_FALSE(provider->waitCollections(2, 300ms));
  provider->openCollections({});
  EXPECT_EQ(next()["type"], "inventory");
}

// The encoding may be 3 MiB long, not a byte more.
TEST_F(Reporting, InventorySizeLimit) {
  inventory::Inventory doc;
  doc.Software.push_back({"x", "", "", ""});
  size_t base = inventory::Encode(doc).size();
  start(host());
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  provider->openCollections({});
  for (size_t size : {client::kMaxInventory, client::kMaxInventory + 1}) {
    SCOPED_TRACE(size);
    doc.Software[0].Name = std::string(size - base + 1, 'n');
    ASSERT_EQ(inventory::Encode(doc).size(), size);
    provider->openCollections(doc);
    ASSERT_TRUE(server->SendToAgent(R"({"type":"host_inventory","request_id":"i"})"));
    EXPECT_EQ(next()["type"], "inventory_reply");
    if (size == client::kMaxInventory) {
      auto m = next();
      ASSERT_EQ(m["type"], "inventory");
      EXPECT_EQ(server->Maintenance().LastInventory().size(), size);
    } else {
      EXPECT_TRUE(waitLog("inventory: report unusable (3145729 bytes, <nil>)"));
      expectQuiet();
    }
  }
}

TEST_F(Reporting, InventoryFromTheScriptingHost) {
  auto dir = ::testing::TempDir() + "reporting-host";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/inventory.ps1.standin") << "out " << AV_FIXTURES << "/inventory_full.json\n";
  auto collector = std::make_shared<inventory::Host>(dir);
  collector->Program = AV_STANDIN;
  auto o = host();
  o.Inventory = collector;
  start(o);
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_inventory","request_id":"i"})"));
  EXPECT_EQ(next()["type"], "inventory_reply");
  auto m = next();
  ASSERT_EQ(m["type"], "inventory");
  auto want = inventory::Parse(readFile(std::string(AV_FIXTURES) + "/inventory_full.json"));
  ASSERT_TRUE(want);
  EXPECT_EQ(server->Maintenance().LastInventory(), inventory::Encode(*want));
}

TEST_F(Reporting, LogTailOnRequest) {
  auto o = host();
  o.LogPath = logPath;
  start(o);
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  ASSERT_TRUE(waitLog(""));
  log->Log("marker line for the tail");
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_log","request_id":"l"})"));
  auto r = next();
  EXPECT_EQ(r["type"], "log_reply");
  EXPECT_EQ(r["accept"], true);
  auto m = next();
  EXPECT_EQ(m["type"], "log_data");
  EXPECT_THAT(std::string(m["message"].as_string()), HasSubstr("marker line for the tail"));

  // A log that cannot be read: its error text goes out instead.
  std::remove(logPath.c_str());
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_log","request_id":"l2"})"));
  EXPECT_EQ(next()["type"], "log_reply");
  m = next();
  EXPECT_THAT(std::string(m["message"].as_string()), ::testing::StartsWith("Das Protokoll konnte nicht gelesen werden: "));
}

// The dev server's endpoints for people and scripts: a request sent to the
// agent, and the reports it keeps.
TEST_F(Reporting, DevServerRequestAndViewEndpoints) {
  start(host());
  ASSERT_TRUE(server->WaitHello(timeout(), 1));
  auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
    net::HTTPRequest req;
    req.method = method;
    req.url = server->Origin() + path;
    req.body = body;
    net::HTTPOptions o;
    o.maxBody = 1 << 20;
    auto r = net::Do(timeout(), req, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : net::HTTPResponse{};
  };
  EXPECT_EQ(call("POST", "/api/dev/request", R"({"type":"host_restart"})").status, 400);
  auto sent = call("POST", "/api/dev/request", R"({"type":"host_winupdate","action":"search"})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  std::string id(json::parse(sent.body).as_object()["request_id"].as_string());
  auto reply = next();
  if (reply["type"] == "winupdate_run") reply = next();  // the first report may come first
  EXPECT_EQ(reply["type"], "winupdate_reply");
  EXPECT_EQ(reply["request_id"], id.c_str());
  auto done = inventory::NewRun("search", "devserver", 1);
  done.State = "done";
  done.Message = "Keine ausstehenden Updates gefunden.";
  provider->step(done);
  provider->openCollections({});
  for (auto m = next(); m["type"] != "inventory"; m = next()) {
  }
  auto view = json::parse(call("GET", "/api/dev/maintenance", "").body).as_object();
  EXPECT_EQ(view["inventories_received"], 1);
  EXPECT_EQ(view["winupdate_run"].as_object()["state"], "done");
  EXPECT_EQ(view["winupdate_run"].as_object()["message"], "Keine ausstehenden Updates gefunden.");
  EXPECT_EQ(view["winupdate_reports"].as_array().size(), 2u);
  EXPECT_EQ(view["replies"].as_array().at(0).as_object()["request_id"], id.c_str());
  EXPECT_TRUE(view["inventory"].as_object()["software"].is_array());
}

TEST(LogTail, Limits) {
  auto path = ::testing::TempDir() + "log-tail.log";
  std::string line = "2026/12/21 17:00:00 eine Zeile mit Umlauten: äöü\n";
  struct Case {
    const char* name;
    std::string content, want;
  } cases[] = {
      {"short log whole", std::string(1000, 'a'), std::string(1000, 'a')},
      {"exactly the limit, whole", std::string(client::kLogTail, 'b'), std::string(client::kLogTail, 'b')},
      {"invalid UTF-8 removed", "ok \xFF\xFE ja \xC3", "ok  ja "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto t = client::readLogTail(path);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, c.want);
  }
  // 100,000 bytes: at most the limit, from just after a line break.
  std::string big;
  while (big.size() < 100000) big += line;
  big.resize(100000);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << big;
  auto t = client::readLogTail(path);
  ASSERT_TRUE(t);
  EXPECT_LE(t->size(), client::kLogTail);
  EXPECT_GT(t->size(), client::kLogTail - line.size());
  EXPECT_TRUE(t->starts_with("2026/12/21 17:00:00")) << t->substr(0, 40);
  EXPECT_TRUE(big.ends_with(*t));
  EXPECT_FALSE(client::readLogTail(path + ".missing"));
}

}  // namespace
