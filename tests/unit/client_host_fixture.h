// A host agent of the test against the dev server on loopback, which knows
// the device "dev-1" and its token: the server, the agent's log, and the
// waits that the report tests share.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "config_temp_folder.h"  // readFile
#include "devserver/devserver.h"

namespace clienttest {

using namespace std::chrono_literals;

class HostAgentTest : public ::testing::Test {
 protected:
  // The dev server with so (and the device), the agent's log in the test
  // folder as "<prefix>-<test name>.log", and the test's context.
  void startServer(devserver::Options so, const std::string& prefix) {
    so.devices = {{"dev-1", "secret-token"}};
    logPath = ::testing::TempDir() + prefix + "-" + testName() + ".log";
    std::remove(logPath.c_str());
    log = base::openLog(logPath);
    auto s = devserver::Server::Start(so);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    std::tie(ctx, cancel) = base::WithCancel(base::Context::Background());
  }
  void TearDown() override {
    cancel();
    tasks.Wait();
  }
  static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  client::Options host() {
    client::Options o;
    o.Server = server->Origin();
    o.Mode = "host";
    o.DeviceID = "dev-1";
    o.Token = "secret-token";
    o.Logger = log;
    return o;
  }
  // Runs the agent until the test ends, with short pauses between its connections.
  void start(client::Options o) {
    tasks.Go([this, o] {
      client::runWith(ctx, o, [](const base::Context& c, base::Duration) { return !c.WaitFor(10ms); });
    });
  }
  base::Context timeout(base::Duration d = 10s) {
    auto [c, cancelTimeout] = base::WithTimeout(ctx, d);
    keep.push_back(cancelTimeout);
    return c;
  }
  boost::json::object next() {
    auto m = server->NextFromAgent(timeout());
    EXPECT_TRUE(m) << (m ? "" : m.error().message());
    return m ? boost::json::parse(*m).as_object() : boost::json::object{};
  }
  // Nothing more arrives for a moment.
  void expectQuiet() {
    auto m = server->NextFromAgent(timeout(300ms));
    EXPECT_FALSE(m) << *m;
  }
  bool waitLog(const std::string& text) {
    for (int i = 0; i < 1000; i++) {
      if (readFile(logPath).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static boost::json::object data(boost::json::object& m) { return m["data"].as_object(); }

  std::unique_ptr<devserver::Server> server;
  std::string logPath;
  base::LoggerPtr log;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::vector<base::CancelFunc> keep;
  base::Tasks tasks;  // TearDown waits for its tasks, before anything they use goes
};

}  // namespace clienttest
