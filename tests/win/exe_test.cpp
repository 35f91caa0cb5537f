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

// Runs a command line and returns its standard output.
std::string shell(const std::string& cmd) {
  Process p({"sh", "-c", cmd});
  p.Wait();
  return p.Out();
}

// Answers the consent prompt on the X display like a user would: the box
// gets the keyboard focus and the key of a button is pressed.
bool answerPrompt(const std::string& key) {
  for (int i = 0; i < 100; i++) {
    std::string id = shell("xdotool search --name 'Verbindungsanfrage' 2>/dev/null | head -1");
    if (!id.empty()) {
      id.pop_back();
      shell("xdotool windowfocus " + id + " 2>/dev/null; sleep 0.3; xdotool key " + key);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST_F(WindowsExe, ConsentPromptDecidesTheSessionReply) {
  struct Case {
    const char* name;
    const char* key;  // empty: nobody answers
    bool accept;
  } cases[] = {{"allowed", "y", true}, {"denied", "n", false}, {"timed out", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = devserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    Process p({"wine", agentExe(), "--server", (*server)->Origin()});
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 120s);
    ASSERT_TRUE((*server)->WaitHello(ctx, 1)) << p.Err();
    ASSERT_TRUE((*server)->SendToAgent(R"({"type":"session","sid":"s-1","key":"k","technician":"Tom","consent":true})"));
    if (*c.key) {
      ASSERT_TRUE(answerPrompt(c.key)) << "no prompt on the display";
    } else {
      std::this_thread::sleep_for(3s);
      EXPECT_FALSE(shell("xdotool search --name 'Verbindungsanfrage' 2>/dev/null").empty()) << "prompt not shown";
    }
    auto reply = (*server)->NextFromAgent(ctx);
    ASSERT_TRUE(reply) << reply.error().message();
    auto r = boost::json::parse(*reply).as_object();
    EXPECT_EQ(r["type"], "session_reply");
    EXPECT_EQ(r["sid"], "s-1");
    EXPECT_EQ(r.contains("accept"), c.accept);
    EXPECT_FALSE(r.contains("message"));
  }
}

}  // namespace
