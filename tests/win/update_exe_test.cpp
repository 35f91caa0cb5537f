// The self-update of an installed host under Wine, with test builds of the
// real exe that carry the test's update key: the service runs version
// 1.0.36 (A); the dev server offers 1.0.37 (B); a "host_update" request
// travels server → helper → service pipe → updater, which installs B and ends
// the service process with exit code 1. Wine has no recovery actions, so the
// test starts the service again and finds B running. Before that, the service
// is killed in the middle of the download: started again, it runs A and
// tries again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "devserver/devserver.h"
#include "sign-release/sign.h"
#include "update/status.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace winehost;

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A process of the test's own in its own group, output into a file.
class Background {
 public:
  Background(std::vector<std::string> argv, fs::path out)
      : out_(std::move(out)), pid_(spawnToFiles(std::move(argv), out_, {}, true)) {}
  ~Background() {
    if (pid_ > 0 && !done_) {
      kill(-pid_, SIGKILL);
      Wait();
    }
    std::error_code ec;
    fs::remove(out_, ec);
  }
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!done_) {
      status_ = waitStatus(pid_);
      done_ = true;
    }
    return status_;
  }
  std::string Out() const { return slurp(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    winBuild = env("AV_WIN_BUILD");
    if (winBuild.empty() || env("WINEPREFIX").empty()) GTEST_SKIP() << "run through tests/win/run-under-wine";
    a = slurp(winBuild / "src/cmd/ambervolta-agent-test-1_0_36.exe");
    b = slurp(winBuild / "src/cmd/ambervolta-agent-test-1_0_37.exe");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_NE(a, b);
    installDir = fs::path(env("WINEPREFIX")) / "drive_c" / "av-update";
    fs::create_directories(installDir);
    exe = installDir / "ambervolta-agent.exe";  // the downloaded installer
    installed = fs::path(env("WINEPREFIX")) / "drive_c" / "Program Files" / "Ambervolta" / "ambervolta-agent.exe";
    spit(exe, a);
    configDir = winehost::configDir();
    server = startServer();
    ASSERT_TRUE(server);
    server->Registrations().AddKey("key-1");
    ASSERT_TRUE(preparePrefix(winBuild));
    std::string keyText = slurp(UPDATE_KEY);
    while (!keyText.empty() && keyText.back() == '\n') keyText.pop_back();
    auto seed = release::FromBase64(keyText);
    ASSERT_TRUE(seed);
    auto k = release::FromSeed(*seed);
    ASSERT_TRUE(k);
    secretKey = k->secretKey;
  }
  void TearDown() override {
    if (winBuild.empty()) return;
    shell("wine '" + exe.string() + "' uninstall >/dev/null 2>&1 </dev/null");
    std::error_code ec;
    fs::remove_all(configDir, ec);
    fs::remove_all(installDir, ec);
    fs::remove_all(installed.parent_path(), ec);
  }

  // Runs a command line; its exit status, its output printed when that is not 0.
  int run(const std::string& cmd) {
    int rc = -1;
    std::string out = shell(cmd, &rc);
    if (rc != 0) std::printf("%s failed:\n%s\n", cmd.c_str(), out.c_str());
    return rc;
  }

  void offerB(const std::string& path) {
    server->Releases().SetManifest(
        200, release::Manifest("ambervolta-agent", "1.0.37", release::SHA256Hex(b), path, secretKey));
  }

  // Sends "host_update" to the newest helper and returns its reply.
  boost::json::object askUpdate() {
    EXPECT_TRUE(server->SendToAgent(R"({"type":"host_update","request_id":"u-1","technician":"Tess"})"));
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
    for (;;) {
      auto m = server->NextFromAgent(ctx);
      if (!m) {
        ADD_FAILURE() << m.error().message();
        return {};
      }
      auto o = boost::json::parse(*m).as_object();
      if (o["type"] == "update_reply") return o;
    }
  }

  std::string helloVersion(int n) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 90s);
    auto h = server->WaitHello(ctx, n);
    if (!h) return "no hello " + std::to_string(n) + ": " + h.error().message() + "\nservice.log:\n" + serviceLog();
    auto o = boost::json::parse(*h).as_object();
    return o.contains("version") ? std::string(o["version"].as_string()) : "";
  }

  std::string serviceLog() { return slurp(configDir / "service.log"); }

  fs::path winBuild, installDir, exe, installed, configDir;
  std::string a, b, secretKey;
  std::unique_ptr<devserver::Server> server;
};

TEST_F(SelfUpdate, TheServiceInstallsANewerReleaseAndRunsItAfterTheRestart) {
  // Wine ends the prefix's services with its last ordinary process; on
  // Windows the user's session goes on. A notepad stands in for it.
  Background session({"wine", "notepad.exe"}, installDir.parent_path() / "av-update-notepad.txt");
  ASSERT_TRUE(eventually([] { return !prefixPids({"notepad.exe"}).empty(); }, 30s));

  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message();
  // The service runs its copy in the program folder, not the file install
  // was started from; the update replaces that copy.
  ASSERT_EQ(slurp(installed), a) << "not copied to the program folder";
  EXPECT_EQ(helloVersion(1), "1.0.36");

  // 1. Killed during the download: the body stops after 1 MiB.
  server->Releases().SetStalled("/releases/agent-1.0.37.exe", b.substr(0, 1 << 20), b.size());
  offerB("/releases/agent-1.0.37.exe");
  auto reply = askUpdate();
  EXPECT_EQ(reply["accept"], true) << boost::json::serialize(reply);
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(installed.string() + ".new", ec) >= (1u << 19) && !ec;
  }, 120s)) << serviceLog();
  auto pids = servicePids();
  ASSERT_EQ(pids.size(), 1u) << shell("ps -eo pid,cmd | grep -i '[a]mbervolta'") << "\nservice.log:\n" << serviceLog();
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : helperPids()) kill(p, SIGKILL);
  ASSERT_TRUE(eventually([&] { return servicePids().empty(); }, 30s));
  EXPECT_EQ(slurp(installed), a) << "the installed executable changed";
  std::printf("killed during the download: %s.new holds %ju bytes, the executable is A\n", installed.filename().c_str(),
              static_cast<uintmax_t>(fs::file_size(installed.string() + ".new")));
  // A kill after the download and before the renames leaves the whole
  // release in ".new"; the next start must not care either way.
  spit(installed.string() + ".new", b);

  // 2. Started again it runs A and tries again; now the file comes whole.
  ASSERT_EQ(run("wine sc start Ambervolta"), 0);
  EXPECT_EQ(helloVersion(2), "1.0.36");
  server->Releases().SetFile("/releases/agent-1.0.37.exe", b);
  Background exitCode({"wine", (winBuild / "tests/win/win_service_exit_code.exe").string()},
                      installDir.parent_path() / "av-update-exit.txt");
  ASSERT_TRUE(eventually([&] { return exitCode.Out().find("pid ") != std::string::npos; }, 60s)) << exitCode.Out();
  reply = askUpdate();
  EXPECT_EQ(reply["accept"], true) << boost::json::serialize(reply);
  ASSERT_EQ(exitCode.Wait(), 0) << exitCode.Out() << "\nservice.log:\n" << serviceLog();
  EXPECT_THAT(exitCode.Out(), HasSubstr("exit 1"));
  EXPECT_EQ(slurp(installed), b) << "B is not in place";
  auto installing = update::ReadStatus((configDir / "update-status.json").string());
  ASSERT_TRUE(installing) << installing.error().message();
  EXPECT_EQ(installing->State, "installing");
  EXPECT_EQ(installing->Latest, "1.0.37");

  // 3. What the recovery actions would do: the service starts again, from B.
  ASSERT_EQ(run("wine sc start Ambervolta"), 0);
  EXPECT_EQ(helloVersion(3), "1.0.37");
  ASSERT_TRUE(eventually([&] {
    auto s = update::ReadStatus((configDir / "update-status.json").string());
    return s && s->Version == "1.0.37";
  }, 120s)) << serviceLog();
  auto status = update::ReadStatus((configDir / "update-status.json").string());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->State, "pending");
  auto [first, second] = update::Lines(*status, update::UTCZone);
  EXPECT_EQ(first, "Version 1.0.37 – Update-Prüfung ausstehend");
  EXPECT_FALSE(fs::exists(installed.string() + ".old"));
  EXPECT_FALSE(fs::exists(installed.string() + ".new"));

  std::string log = serviceLog();
  EXPECT_THAT(log, HasSubstr("service: update: manual check requested"));
  EXPECT_THAT(log, HasSubstr("service: update: downloading version 1.0.37 (running 1.0.36)"));
  EXPECT_THAT(log, HasSubstr("service: update: installed, restarting service"));
  EXPECT_THAT(log, HasSubstr("service: service starting, version 1.0.37"));
  EXPECT_THAT(slurp(configDir / "helper.log"), HasSubstr("update check requested by Tess"));
  std::printf("---- service.log ----\n%s---- update-status.json ----\n%s\n---- helper's lines ----\n%s\n%s\n",
              log.c_str(), slurp(configDir / "update-status.json").c_str(), first.c_str(), second.c_str());
}

}  // namespace
