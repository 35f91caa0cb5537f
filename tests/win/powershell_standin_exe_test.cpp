// Maintenance on an installed host under Wine: the real exe as service and
// helper, a stand-in scripting host at the system folder's
// WindowsPowerShell\v1.0\powershell.exe. Inventory, a Windows Update run and
// the log tail arrive at the dev server; its view is printed for people. A
// deployment runs through the deployment stand-in at the same place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devserver/devserver.h"
#include "inventory/inventory.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace winehost;

const std::string kFixtures = FIXTURES_DIR;

// Runs the exe with both its outputs in outFile.
int agent(const std::string& exe, std::vector<std::string> args, const std::string& outFile) {
  args.insert(args.begin(), {"wine", exe});
  return runToFiles(args, outFile);
}

class HostMaintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = env("AV_AGENT_EXE");
    if (exe.empty() || env("WINEPREFIX").empty()) GTEST_SKIP() << "run through tests/win/run-under-wine";
    winBuild = fs::path(exe).parent_path().parent_path().parent_path();
    fs::path prefix = env("WINEPREFIX");
    configDir = winehost::configDir();
    powershell = prefix / "drive_c" / "windows" / "system32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    outFile = fs::temp_directory_path() / ("av-maintenance-" + std::to_string(getpid()) + ".out");
    server = startServer();
    ASSERT_TRUE(server);
    server->Registrations().AddKey("key-1");
    ASSERT_TRUE(preparePrefix(winBuild));
    // Wine's placeholder goes aside while the stand-in takes its place.
    std::error_code ec;
    fs::rename(powershell, powershell.string() + ".wine", ec);
    ASSERT_TRUE(fs::copy_file(winBuild / "tests/win/powershell_standin.exe", powershell,
                              fs::copy_options::overwrite_existing, ec))
        << ec.message();
    // What the stand-in prints for each script (written before the service
    // starts, so that every run finds it).
    fs::create_directories(configDir);
    std::ofstream(configDir / "inventory.ps1.standin") << "out Z:" << kFixtures << "/inventory_full.json\n";
    std::ofstream(configDir / "winupdate.ps1.standin")
        << "lines Z:" << kFixtures << "/winupdate_install.txt\n";
  }
  void TearDown() override {
    if (exe.empty()) return;
    agent(exe, {"uninstall"}, outFile.string());
    std::error_code ec;
    fs::remove(powershell, ec);
    fs::rename(powershell.string() + ".wine", powershell, ec);
    fs::remove_all(configDir, ec);
    fs::remove(outFile, ec);
  }

  base::Context timeout(base::Duration d) {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), d);
    keep.push_back(cancel);
    return c;
  }
  // The next message of the given type from the agent.
  json::object waitFor(const std::string& type) {
    auto ctx = timeout(60s);
    for (;;) {
      auto m = server->NextFromAgent(ctx);
      if (!m) {
        ADD_FAILURE() << "no " << type << ": " << m.error().message() << "\nhelper.log:\n"
                      << slurp(configDir / "helper.log");
        return {};
      }
      auto o = json::parse(*m).as_object();
      if (o["type"] == type.c_str()) return o;
    }
  }

  std::string exe;
  fs::path winBuild, configDir, powershell, outFile;
  std::unique_ptr<devserver::Server> server;
  std::vector<base::CancelFunc> keep;
};

TEST_F(HostMaintenance, InventoryWindowsUpdateAndLogReachTheServer) {
  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message();
  auto h = json::parse(*hello).as_object();
  EXPECT_EQ(h["can_inventory"], true);
  EXPECT_EQ(h["can_winupdate"], true);
  EXPECT_EQ(h["can_log"], true);

  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_inventory","request_id":"i1","technician":"Tom"})"));
  EXPECT_EQ(waitFor("inventory_reply")["accept"], true);
  auto inv = waitFor("inventory");
  auto want = inventory::Parse(slurp(kFixtures + "/inventory_full.json"));
  ASSERT_TRUE(want);
  EXPECT_EQ(server->Maintenance().LastInventory(), inventory::Encode(*want));
  // The script went into the configuration folder with its byte-order mark
  // (the stand-in keeps a copy), under a name of its own.
  EXPECT_EQ(slurp(configDir / "inventory.ps1.ran"), "\xEF\xBB\xBF" + std::string(inventory::kInventoryScript));
  EXPECT_THAT(slurp(configDir / "inventory.ps1.args"), ContainsRegex("\\\\inventory-[0-9a-f]{16}\\.ps1\n$"));

  ASSERT_TRUE(server->SendToAgent(
      R"({"type":"host_winupdate","request_id":"w1","action":"install","technician":"Tom"})"));
  EXPECT_EQ(waitFor("winupdate_reply")["accept"], true);
  json::object run;
  for (;;) {
    auto m = waitFor("winupdate_run");
    if (m.empty()) break;
    run = m["data"].as_object();
    if (run["state"] == "done" || run["state"] == "failed") break;
  }
  EXPECT_EQ(run["state"], "done");
  EXPECT_EQ(run["message"], "4 von 5 Update(s) installiert. 1 nicht installiert. Ein Neustart ist erforderlich.");
  EXPECT_THAT(slurp(configDir / "winupdate.ps1.args"), HasSubstr("-Action\ninstall\n"));
  // Each step once: a repeated state is no change worth a report.
  std::vector<std::string> states;
  for (const auto& r : server->Maintenance().Runs())
    states.emplace_back(json::parse(r).as_object()["state"].as_string());
  EXPECT_EQ(states, (std::vector<std::string>{"searching", "downloading", "installing", "done"}));
  waitFor("inventory");  // collected again after the run

  ASSERT_TRUE(server->SendToAgent(R"({"type":"host_log","request_id":"l1","technician":"Tom"})"));
  EXPECT_EQ(waitFor("log_reply")["accept"], true);
  auto log = waitFor("log_data");
  EXPECT_THAT(std::string(log["message"].as_string()),
              HasSubstr("windows update (install by Tom): done: 4 von 5 Update(s) installiert."));

  // The dev server's view, for people reading the test output.
  auto view = json::parse(server->Maintenance().View()).as_object();
  auto& doc = view["inventory"].as_object();
  doc["software"] = json::string(std::to_string(doc["software"].as_array().size()) + " entries");
  doc["updates"].as_object()["hotfixes"] =
      json::string(std::to_string(doc["updates"].as_object()["hotfixes"].as_array().size()) + " entries");
  view["log_tails"] = json::string("(" + std::to_string(view["log_tails"].as_array().size()) + " tails)");
  std::printf("---- dev server view ----\n%s\n", json::serialize(view).c_str());
  std::printf("---- windows update reports, in order ----\n");
  for (const auto& r : server->Maintenance().Runs()) std::printf("%s\n", r.c_str());
}

// A deployment to 64 targets, with the deployment stand-in at the same place
// (it fails every seventh target and never reports the last one): every
// target ends "done" or "failed" once, and the technician's password is in
// no file the run leaves behind.
TEST_F(HostMaintenance, DeploymentToSixtyFourTargets) {
  std::error_code ec;
  ASSERT_TRUE(fs::copy_file(winBuild / "tests/win/netscan_powershell_standin.exe", powershell,
                            fs::copy_options::overwrite_existing, ec))
      << ec.message();
  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(json::parse(*hello).as_object()["can_netscan"], true);

  const std::string password = "Wine-Kennwort-7d41b9";
  json::array targets;
  for (int i = 1; i <= 64; i++) targets.emplace_back("10.77.0." + std::to_string(i));
  json::object data{{"targets", targets}, {"username", "CORP\\admin"}, {"password", password},
                    {"command", "Start-Process msiexec -ArgumentList '/i x.msi /qn' -Wait"}};
  json::object req{{"type", "host_netdeploy"}, {"request_id", "d1"}, {"technician", "Tom"}, {"data", data}};
  ASSERT_TRUE(server->SendToAgent(json::serialize(req)));
  auto reply = waitFor("netdeploy_reply");
  ASSERT_EQ(reply["accept"], true) << json::serialize(reply);
  json::object run;
  for (;;) {
    auto m = waitFor("netdeploy_run");
    if (m.empty()) break;
    run = m["data"].as_object();
    if (run["state"] != "running") break;
  }
  ASSERT_EQ(run["state"], "done") << json::serialize(run);
  auto& results = run["results"].as_array();
  ASSERT_EQ(results.size(), 64u);
  for (size_t i = 0; i < results.size(); i++) {
    SCOPED_TRACE(i);
    auto& r = results[i].as_object();
    EXPECT_EQ(r["target"], targets[i]);
    std::string message(r["message"].as_string());
    if (i == 63) {
      EXPECT_EQ(r["state"], "failed");
      EXPECT_EQ(message, "Es wurde kein Ergebnis gemeldet. WARNUNG: Stellvertreter");  // with the standard-error tail
    } else if (i % 7 == 3) {
      EXPECT_EQ(r["state"], "failed");
      EXPECT_EQ(message, "Zugriff verweigert");
    } else {
      EXPECT_EQ(r["state"], "done");
      EXPECT_EQ(message, "Erfolgreich installiert!");
    }
  }
  // Across every report in order: a result leaves "running" once and never
  // changes again.
  std::vector<std::string> final(64);
  auto reports = server->Maintenance().DeployRuns();
  for (const auto& text : reports) {
    auto rs = json::parse(text).as_object()["results"].as_array();
    ASSERT_EQ(rs.size(), 64u);
    for (size_t i = 0; i < 64; i++) {
      std::string state(rs[i].as_object()["state"].as_string());
      if (!final[i].empty()) { EXPECT_EQ(state, final[i]) << "target " << i << " changed after its end"; }
      if (state != "running") final[i] = state;
    }
  }
  std::printf("---- %zu deployment reports; the last ----\n%s\n", reports.size(), reports.back().c_str());

  // The password went to the stand-in on standard input and nowhere else.
  // The helper logs the end after its last report has gone out.
  const std::string ended = "distribution to 64 target(s) by Tom: done";
  for (int i = 0; i < 100 && slurp(configDir / "helper.log").find(ended) == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THAT(slurp(configDir / "helper.log"), HasSubstr(ended));
  for (const auto& entry : fs::recursive_directory_iterator(configDir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(slurp(entry.path()).find(password), std::string::npos);
  }
  EXPECT_EQ(slurp(outFile).find(password), std::string::npos);
}

}  // namespace
