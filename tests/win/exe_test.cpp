// The real ambervolta-agent.exe under Wine, seen from outside: its command
// line and its control connection to the dev server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "devserver/devserver.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string agentExe() {
  const char* p = std::getenv("AV_AGENT_EXE");
  return p ? p : "";
}

class WindowsExe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (agentExe().empty()) GTEST_SKIP() << "AV_AGENT_EXE is not set (run through tests/win/run-under-wine)";
  }
};

TEST_F(WindowsExe, PrintsItsVersion) {
  Process p({"wine", agentExe(), "--version"});
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Out(), "1.0.36\n");
}

TEST_F(WindowsExe, UnknownSubcommandFails) {
  Process p({"wine", agentExe(), "frobnicate"});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_THAT(p.Err(), HasSubstr("ambervolta-agent: unbekannter Befehl \"frobnicate\""));
  EXPECT_THAT(p.Err(), HasSubstr("Fehler: unbekannter Befehl \"frobnicate\""));
}

TEST_F(WindowsExe, ConnectsAndShowsTheSessionNumber) {
  auto server = devserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  Process p({"wine", agentExe(), "--server", (*server)->Origin()});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
  auto hello = (*server)->WaitHello(ctx, 1);
  ASSERT_TRUE(hello) << hello.error().message() << "\nstderr: " << p.Err();
  auto h = boost::json::parse(*hello).as_object();
  EXPECT_EQ(h["type"], "hello");
  EXPECT_EQ(h["os"], "windows");
  EXPECT_EQ(h["mode"], "quicksupport");
  EXPECT_EQ(h["version"], "1.0.36");
  EXPECT_FALSE(h["hostname"].as_string().empty());
  std::string code;
  for (int i = 0; i < 100 && code.empty(); i++) {
    code = (*server)->LastCode().first;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(code.size(), 9u);
  // The number is on screen now; the window keeps running until it is closed.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(p.Running()) << p.Err();
  EXPECT_EQ((*server)->HelloCount(), 1);
}

}  // namespace
