// Unattended access to the installed host under Wine: the real exe installs
// and starts its service, a technician sets the host password remotely over
// the control channel, and the viewer in headless chromium reaches the host
// with that password (a wrong one first): no prompt, the Wine desktop drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "devserver/devserver.h"
#include "password/password.h"
#include "process.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace winehost;

const std::string kPassword = "Fernwartung am Abend";

class UnattendedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = env("AV_AGENT_EXE");
    if (exe.empty() || env("WINEPREFIX").empty() || env("DISPLAY").empty())
      GTEST_SKIP() << "run through tests/win/run-under-wine";
    fs::path winBuild = fs::path(exe).parent_path().parent_path().parent_path();
    configDir = winehost::configDir();
    logFile = fs::temp_directory_path() / ("av-hostauth-" + std::to_string(getpid()) + ".log");
    devserver::Options o;
    o.viewerDir = VIEWER_DIR;
    server = startServer(o, logFile);
    ASSERT_TRUE(server);
    server->Registrations().AddKey("key-1");
    ASSERT_TRUE(preparePrefix(winBuild));
  }
  void TearDown() override {
    if (exe.empty()) return;
    run({"wine", exe, "uninstall"});  // leaves the prefix as it was
    std::error_code ec;
    fs::remove_all(configDir, ec);
    for (const char* ext : {"", ".out", ".png"}) fs::remove(logFile.string() + ext, ec);
  }
  // Runs a program; its output (the last run's) in output().
  int run(std::vector<std::string> args) { return runToFiles(std::move(args), logFile.string() + ".out"); }
  std::string output() const { return slurp(logFile.string() + ".out"); }
  // The next control message of the given type from the agent; others are skipped.
  boost::json::object next(const std::string& type) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
    for (;;) {
      auto m = server->NextFromAgent(ctx);
      if (!m) {
        ADD_FAILURE() << "no " << type << ": " << m.error().message();
        return {};
      }
      auto o = boost::json::parse(*m).as_object();
      if (o["type"] == type.c_str()) return o;
    }
  }

  std::string exe;
  fs::path configDir, logFile;
  std::unique_ptr<devserver::Server> server;
};

TEST_F(UnattendedHost, ViewerReachesTheHostWithItsPassword) {
  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message();
  auto h = boost::json::parse(*hello).as_object();
  ASSERT_EQ(h["host_auth"], true);
  std::string device(h["device_id"].as_string());

  // A technician sets the host password remotely; the stored hash verifies.
  boost::json::object set{
      {"type", "host_password"}, {"request_id", "p1"}, {"technician", "Tom"}, {"password", kPassword}};
  ASSERT_TRUE(server->SendToAgent(boost::json::serialize(set)));
  auto r = next("password_reply");
  ASSERT_EQ(r["accept"], true) << boost::json::serialize(r) << "\nhelper.log:\n" << slurp(configDir / "helper.log");
  std::string stored = slurp(configDir / "host-password.hash");
  EXPECT_EQ(password::Verify(kPassword, stored), true) << stored;

  // Something to see on the Wine desktop (and an ordinary process that keeps
  // Wine's services running, as in the installed-host test).
  Process notepad({"wine", "notepad.exe"});
  // The viewer: a wrong password, then the right one.
  std::string shot =
      env("AV_SCREENSHOTS").empty() ? logFile.string() + ".png" : std::string(SCREENSHOT_DIR) + "/viewer-wine-host.png";
  setenv("AV_HOST_PASSWORD", kPassword.c_str(), 1);
  Process viewer({NODE, HOSTAUTH_SCRIPT, server->Origin(), device, shot});
  int rc = viewer.Wait();
  unsetenv("AV_HOST_PASSWORD");
  if (rc == 77) GTEST_SKIP() << viewer.Out();
  ASSERT_EQ(rc, 0) << viewer.Out() << viewer.Err() << "\nhelper.log:\n" << slurp(configDir / "helper.log");
  std::printf("%s", viewer.Out().c_str());

  // What the host answered, in order: the refusal, the grant, the session without a prompt.
  EXPECT_EQ(next("host_auth_reply")["message"], "host_auth_invalid");
  EXPECT_EQ(next("host_auth_reply")["accept"], true);
  EXPECT_EQ(next("session_reply")["accept"], true);
  std::string helperLog = slurp(configDir / "helper.log");
  EXPECT_THAT(helperLog, ::testing::HasSubstr("host password changed by Tom"));
  for (const auto& [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"helper.log", helperLog},
                                                        {"service.log", slurp(configDir / "service.log")},
                                                        {"devserver log", slurp(logFile)}})
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "password in " << name;
}

}  // namespace
