// Network scans and deployments over the control connection against the dev
// server: delivery across reconnects, one run of each kind at a time, the
// checks of a deployment request, and the technician's password kept out of
// every log.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <deque>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "client/reports.h"
#include "client_host_fixture.h"
#include "devserver/devserver.h"
#include "net/http.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A scanner whose runs the test drives step by step: each step is the next
// state a run reaches; a final state ends it.
class SteppedScanner : public netscan::Scanner {
 public:
  explicit SteppedScanner(bool canDeploy) : canDeploy_(canDeploy) {}

  netscan::ScanRun Scan(const base::Context& ctx, const netscan::Request& req, netscan::ScanRun run,
                        const netscan::ProgressFunc& progress) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      cv_.notify_all();
    }
    progress(run);  // the engine reports its start, as the real one does
    for (;;) {
      auto next = take(ctx, scanSteps_);
      if (!next) return run;
      run = *next;
      progress(run);  // and its end too
      if (run.State != "running") return run;
    }
  }
  bool CanDeploy() const override { return canDeploy_; }
  netscan::DeployRun Deploy(const base::Context& ctx, const netscan::DeployRequest& req, netscan::DeployRun run,
                            const std::function<void(netscan::DeployRun)>& progress) override {
    {
      std::lock_guard lock(mu_);
      passwords_.push_back(req.Password);
    }
    for (;;) {
      auto next = take(ctx, deploySteps_);
      if (!next) return run;
      run = *next;
      if (run.State != "running") return run;
      progress(run);
    }
  }

  void scanStep(netscan::ScanRun r) { put(scanSteps_, std::move(r)); }
  void deployStep(netscan::DeployRun r) { put(deploySteps_, std::move(r)); }
  std::vector<netscan::Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The scans started so far, once there are n (the run's first report goes
  // out before the scanner is called).
  std::vector<netscan::Request> waitRequests(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return requests_.size() >= n; });
    return requests_;
  }
  std::vector<std::string> passwords() {
    std::lock_guard lock(mu_);
    return passwords_;
  }

 private:
  template <class T>
  void put(std::deque<T>& q, T v) {
    std::lock_guard lock(mu_);
    q.push_back(std::move(v));
    cv_.notify_all();
  }
  template <class T>
  std::optional<T> take(const base::Context& ctx, std::deque<T>& q) {
    auto wake = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q.empty() || ctx.Done(); });
    if (q.empty()) return std::nullopt;
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }

  const bool canDeploy_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<netscan::ScanRun> scanSteps_;
  std::deque<netscan::DeployRun> deploySteps_;
  std::vector<netscan::Request> requests_;
  std::vector<std::string> passwords_;
};

class NetReporting : public clienttest::HostAgentTest {
 protected:
  void SetUp() override {
    serverLogPath = ::testing::TempDir() + "netreport-server-" + testName() + ".log";
    std::remove(serverLogPath.c_str());
    devserver::Options so;
    so.log = base::openLog(serverLogPath);
    startServer(so, "netreport");
  }
  void start(bool canDeploy = true) {
    scanner = std::make_shared<SteppedScanner>(canDeploy);
    client::Options o = host();
    o.NetScan = scanner;
    HostAgentTest::start(o);
    ASSERT_TRUE(server->WaitHello(timeout(), 1));
  }
  // The reply of the given type; reports that overtake it are skipped.
  json::object replyOf(const char* type) {
    for (int i = 0; i < 50; i++) {
      auto m = next();
      if (m.empty() || m["type"] == type) return m;
    }
    return {};
  }
  net::HTTPResponse call(const std::string& method, const std::string& path, const std::string& body = "") {
    net::HTTPRequest req;
    req.method = method;
    req.url = server->Origin() + path;
    req.body = body;
    net::HTTPOptions o;
    o.maxBody = 1 << 20;
    auto r = net::Do(timeout(), req, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : net::HTTPResponse{};
  }
  // Sends a request through the dev server's endpoint, as the page does.
  std::string request(const std::string& body) {
    auto r = call("POST", "/api/dev/request", body);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    return std::string(json::parse(r.body).as_object()["request_id"].as_string());
  }
  // Drops the agent and keeps it out until reconnect() .
  void disconnect() {
    server->RefuseUpgrades(503);
    int attempts = server->UpgradeAttempts();
    server->DropAgents();
    for (int i = 0; i < 1000 && server->UpgradeAttempts() == attempts; i++) std::this_thread::sleep_for(10ms);
  }
  void reconnect(int hello) {
    server->RefuseUpgrades(0);
    ASSERT_TRUE(server->WaitHello(timeout(), hello));
  }

  std::string serverLogPath;
  std::shared_ptr<SteppedScanner> scanner;
};

TEST_F(NetReporting, ScanReportedWhileDisconnectedArrivesOnceWithItsLatestState) {
  start();
  ASSERT_TRUE(server->SendToAgent(
      R"({"type":"host_netscan","request_id":"s1","technician":"Tom","data":{"cidr":" 192.168.1.77/24 ","ports":[8080]}})"));
  auto r = next(), first = next();
  if (r["type"] == "netscan_run") std::swap(r, first);
  EXPECT_EQ(r["type"], "netscan_reply");
  EXPECT_EQ(r["accept"], true);
  ASSERT_EQ(first["type"], "netscan_run");
  auto run0 = data(first);
  EXPECT_EQ(run0["cidr"], "192.168.1.0/24");
  EXPECT_EQ(run0["state"], "running");
  EXPECT_EQ(run0["message"], "Suche nach Geräten im Netzwerk …");
  EXPECT_EQ(run0["technician"], "Tom");
  EXPECT_EQ(run0["total"], 256);
  EXPECT_TRUE(run0["found"].as_array().empty());
  // The scanner gets the network as it was sent, and the ports.
  auto requests = scanner->waitRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].CIDR, " 192.168.1.77/24 ");
  EXPECT_EQ(requests[0].Ports, std::vector<int64_t>{8080});

  auto run = netscan::DecodeScanRun(json::serialize(run0));
  ASSERT_TRUE(run);
  run->Scanned = 100;
  run->Found.push_back({"192.168.1.5", "nas", {445}, true, "", "", ""});
  scanner->scanStep(*run);
  auto progress = next();
  ASSERT_EQ(progress["type"], "netscan_run");
  EXPECT_EQ(data(progress)["scanned"], 100);

  disconnect();
  run->Scanned = 200;
  scanner->scanStep(*run);
  run->Scanned = 256;
  run->State = "done";
  run->Message = "1 Gerät(e) gefunden.";
  run->FinishedAt = run->StartedAt + 9;
  scanner->scanStep(*run);
  ASSERT_TRUE(waitLog("network scan of 192.168.1.0/24 by Tom: done: 1 Gerät(e) gefunden."));

  reconnect(2);
  auto after = next();
  ASSERT_EQ(after["type"], "netscan_run");
  auto last = data(after);
  EXPECT_EQ(last["state"], "done");
  EXPECT_EQ(last["scanned"], 256);
  EXPECT_EQ(last["found"].as_array().size(), 1u);
  expectQuiet();  // 200 was skipped; "done" came once although it was published twice
  EXPECT_EQ(server->Maintenance().ScanRuns().size(), 3u);

  // What the dev server's page reads, and the page itself.
  auto view = json::parse(call("GET", "/api/dev/maintenance").body).as_object();
  EXPECT_EQ(view["netscan_reports"], 3);
  EXPECT_EQ(view["netscan_run"].as_object()["found"].as_array().at(0).as_object()["hostname"], "nas");
  auto page = call("GET", "/dev/netscan");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("fetch(\"/api/dev/maintenance\")"), std::string::npos);
}

TEST_F(NetReporting, ScanRequestsRefusedWithTheirTexts) {
  start();
  struct Case {
    std::string data, message;  // empty message: accepted
  } cases[] = {
      {R"("kein Objekt")", "Ungültige Scan-Anforderung"},
      {R"({"cidr":"192.168.1.0"})", "„192.168.1.0“ ist kein gültiges IPv4-Netzwerk (Beispiel: 192.168.1.0/24)"},
      {R"({"cidr":"127.0.0.1/24"})", "dieses Netzwerk kann nicht gescannt werden"},
      {R"({"cidr":"10.0.0.0/19"})", "das Netzwerk ist zu groß – mindestens /20 (höchstens 4096 Adressen)"},
      {R"({"cidr":"10.0.0.0/20"})", ""},
      {R"({"cidr":"10.1.0.0/24"})", "Auf diesem Host läuft bereits ein Netzwerk-Scan"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    std::string id = "r" + std::to_string(++n);
    ASSERT_TRUE(server->SendToAgent(R"({"type":"host_netscan","request_id":")" + id + R"(","data":)" + c.data + "}"));
    auto r = replyOf("netscan_reply");
    EXPECT_EQ(r["request_id"], id.c_str());
    EXPECT_EQ(r.contains("accept"), c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(r["message"], c.message.c_str());
    }
  }
  EXPECT_EQ(scanner->waitRequests(1).size(), 1u);  // the refused ones never reached the scanner

  // Once the first has ended, a new scan may start.
  netscan::ScanRun done;
  done.CIDR = "10.0.0.0/20";
  done.State = "failed";
  done.Message = "abgebrochen";
  scanner->scanStep(done);
  ASSERT_TRUE(waitLog("network scan of 10.0.0.0/20 by : failed: abgebrochen"));
  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_netscan","request_id":"again","data":{"cidr":"10.1.0.0/24"}})"));
  auto r = replyOf("netscan_reply");
  EXPECT_EQ(r["request_id"], "again");
  EXPECT_EQ(r["accept"], true);
}

TEST(ValidDeployRequest, Limits) {
  auto targets = [](size_t n) {
    std::vector<std::string> t;
    for (size_t i = 0; i < n; i++) t.push_back("10.0.0." + std::to_string(i + 1));
    return t;
  };
  auto ok = [&] {
    netscan::DeployRequest r;
    r.Targets = targets(2);
    r.Username = "admin";
    r.Password = "pw";
    r.Command = "Write-Output hi";
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(netscan::DeployRequest&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {"valid", [](auto&) {}, ""},
      {"64 targets", [&](auto& r) { r.Targets = targets(64); }, ""},
      {"65 targets", [&](auto& r) { r.Targets = targets(65); }, "Es sind 1 bis 64 Ziele erlaubt"},
      {"no target", [](auto& r) { r.Targets.clear(); }, "Es sind 1 bis 64 Ziele erlaubt"},
      {"blank user", [](auto& r) { r.Username = " \t "; }, "Benutzername und Kennwort fehlen"},
      {"empty password", [](auto& r) { r.Password.clear(); }, "Benutzername und Kennwort fehlen"},
      {"blank password is a password", [](auto& r) { r.Password = " "; }, ""},
      {"empty command", [](auto& r) { r.Command = "  \n"; }, "Der Befehl ist leer oder zu lang"},
      {"8192 bytes with blanks", [](auto& r) { r.Command = " " + std::string(8190, 'x') + " "; }, ""},
      {"8193 bytes", [](auto& r) { r.Command = std::string(8193, 'x'); }, "Der Befehl ist leer oder zu lang"},
      {"host name", [](auto& r) { r.Targets[1] = "server01"; }, "„server01“ ist keine IP-Adresse"},
      {"IPv6", [](auto& r) { r.Targets[1] = "fe80::1"; }, ""},
      {"address with port", [](auto& r) { r.Targets[0] = "10.0.0.1:5985"; }, "„10.0.0.1:5985“ ist keine IP-Adresse"},
      {"IPv6 with zone", [](auto& r) { r.Targets[1] = "fe80::1%eth0"; }, "„fe80::1%eth0“ ist keine IP-Adresse"},
      {"IPv6 in brackets", [](auto& r) { r.Targets[1] = "[::1]"; }, "„[::1]“ ist keine IP-Adresse"},
      {"IPv4 with a leading zero", [](auto& r) { r.Targets[0] = "012.0.0.5"; }, "„012.0.0.5“ ist keine IP-Adresse"},
      // The order of the checks: the count before the fields.
      {"65 targets and no user", [&](auto& r) { r.Targets = targets(65); r.Username.clear(); },
       "Es sind 1 bis 64 Ziele erlaubt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ok();
    c.change(r);
    auto st = client::validDeployRequest(r);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

// A deployment started through the dev server: reports arrive, a second one
// is refused while it runs, and the password reaches the scanner but no log.
TEST_F(NetReporting, DeploymentRunsOnceAndKeepsThePasswordOutOfTheLogs) {
  start();
  const std::string password = "Geheim-9f3e1c";
  std::string body = R"({"type":"host_netdeploy","data":{"targets":["10.0.0.1","10.0.0.2"],"username":"admin",)"
                     R"("password":")" + password + R"(","command":"msiexec /i x.msi /qn"}})";
  std::string id = request(body);
  auto r = replyOf("netdeploy_reply");
  EXPECT_EQ(r["request_id"], id.c_str());
  EXPECT_EQ(r["accept"], true);
  // A second one while it runs.
  request(body);
  r = replyOf("netdeploy_reply");
  EXPECT_EQ(r["message"], "Auf diesem Host läuft bereits eine Verteilung");

  netscan::DeployRun run;
  run.State = "running";
  run.Technician = "devserver";
  run.Results = {{"10.0.0.1", "done", "Erfolgreich installiert!"}, {"10.0.0.2", "running", ""}};
  scanner->deployStep(run);
  run.Results[1] = {"10.0.0.2", "failed", "Zugriff verweigert"};
  run.State = "done";
  run.FinishedAt = 1;
  scanner->deployStep(run);
  ASSERT_TRUE(waitLog("distribution to 2 target(s) by devserver: done"));
  for (int i = 0; i < 100 && server->Maintenance().DeployRuns().size() < 3; i++) std::this_thread::sleep_for(10ms);
  auto runs = server->Maintenance().DeployRuns();
  ASSERT_EQ(runs.size(), 3u);  // start, one target done, the end
  auto final = json::parse(runs.back()).as_object();
  EXPECT_EQ(final["state"], "done");
  EXPECT_EQ(final["results"].as_array().at(1).as_object()["state"], "failed");

  EXPECT_EQ(scanner->passwords(), std::vector<std::string>{password});
  struct Log {
    std::string path, marker;  // the marker shows it is the log of this run
  } logs[] = {{logPath, "distribution requested by devserver"}, {serverLogPath, "host_netdeploy"}};
  for (const auto& l : logs) {
    SCOPED_TRACE(l.path);
    std::string text = readFile(l.path);
    EXPECT_NE(text.find(l.marker), std::string::npos);
    EXPECT_EQ(text.find(password), std::string::npos);
  }
}

TEST_F(NetReporting, DeploymentRefusedWithoutPowerShellRemoting) {
  start(false);
  ASSERT_TRUE(server->SendToAgent(
      R"({"type":"host_netdeploy","request_id":"d1","data":{"targets":["10.0.0.1"],"username":"a","password":"b","command":"c"}})"));
  auto r = replyOf("netdeploy_reply");
  EXPECT_EQ(r["message"], "Die Verteilung per PowerShell ist nur von einem Windows-Host aus möglich");
}

}  // namespace
