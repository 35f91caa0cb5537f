// The real ambervolta-agent.exe under Wine, seen from outside: its command
// line and its control connection to the dev server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>

#include "devserver/devserver.h"
#include "process.h"

// Last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#undef Status
#undef Bool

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

// The id of the first X window whose name matches, or empty.
std::string windowNamed(const std::string& pattern) {
  std::string id = shell("xdotool search --name '" + pattern + "' 2>/dev/null | head -1");
  if (!id.empty()) id.pop_back();
  return id;
}

// Asks an X window to close, as a window manager does when the user clicks
// its close button (there is no window manager on the test display).
bool askToClose(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  int sent = XSendEvent(d, window, False, NoEventMask, &e);
  XCloseDisplay(d);  // flushes
  return sent != 0;
}

// Quick support lives as long as its window: closing the window while a
// consent prompt is open ends the process at once and takes the prompt with
// it; the server hears no answer. (Waiting for the prompt would keep the
// process for the prompt's 60 seconds; the limit below is well short of that.)
TEST_F(WindowsExe, ClosingTheWindowEndsAtOnceEvenWithAPromptOpen) {
  auto server = devserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  Process p({"wine", agentExe(), "--server", (*server)->Origin()});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 120s);
  ASSERT_TRUE((*server)->WaitHello(ctx, 1)) << p.Err();
  ASSERT_TRUE((*server)->SendToAgent(R"({"type":"session","sid":"s-1","key":"k","technician":"Tom","consent":true})"));
  std::string prompt;
  for (int i = 0; i < 100 && prompt.empty(); i++) {
    prompt = windowNamed("Verbindungsanfrage");
    if (prompt.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(prompt.empty()) << "no prompt on the display";
  std::string main = windowNamed("^Ambervolta QuickSupport$");
  ASSERT_FALSE(main.empty()) << "no main window on the display";
  ASSERT_TRUE(askToClose(std::stoul(main)));
  for (int i = 0; i < 200 && p.Running(); i++) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(p.Running()) << "still running 20 s after its window was closed";
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(windowNamed("Verbindungsanfrage"), "") << "the prompt outlived the process";
  auto [quiet, stop] = base::WithTimeout(base::Context::Background(), 2s);
  auto reply = (*server)->NextFromAgent(quiet);
  EXPECT_FALSE(reply) << "the server got " << *reply;
}

// A Wine prefix of the test's own, so that what its certificate stores hold
// is known; the agent and the tools started meanwhile use it.
class OwnPrefix {
 public:
  OwnPrefix() {
    char tmpl[] = "/tmp/av-prefix.XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (const char* old = std::getenv("WINEPREFIX")) old_ = old;
    setenv("WINEPREFIX", (dir_ + "/prefix").c_str(), 1);
    ok_ = Process({"wineboot", "-i"}).Wait() == 0;
  }
  ~OwnPrefix() {
    Process({"wineserver", "-k"}).Wait();
    if (old_.empty()) {
      unsetenv("WINEPREFIX");
    } else {
      setenv("WINEPREFIX", old_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  // The quick-support log, wherever the prefix keeps the temporary folder.
  std::string log() { return shell("cat \"$(find '" + dir_ + "' -name ambervolta-quicksupport.log | head -1)\" 2>/dev/null"); }

 private:
  std::string dir_, old_;
  bool ok_ = false;
};

// Server certificates are judged by the system's own trust: the test
// authority is unknown to a fresh prefix, and once it is in the prefix's root
// store a certificate for the right host is accepted and one for another host
// is not.
TEST_F(WindowsExe, VerifiesTheServerThroughTheSystemsTrust) {
  const char* winBuild = std::getenv("AV_WIN_BUILD");
  if (!winBuild) GTEST_SKIP() << "AV_WIN_BUILD is not set (run through tests/win/run-under-wine)";
  const std::string certs = AV_TEST_CERTS;
  OwnPrefix prefix;
  ASSERT_TRUE(prefix.ok());
  struct Case {
    const char* name;
    const char* cert;
    bool byName;     // dial "localhost" instead of 127.0.0.1
    bool installCA;  // before this case; it stays for the next ones
    const char* refusal;  // in the log; empty: the agent connects
  } cases[] = {
      {"unknown authority", "server", false, false, "unable to get local issuer certificate"},
      {"wrong host name", "wronghost", true, true, "hostname mismatch"},
      {"wrong address", "wronghost", false, false, "IP address mismatch"},
      {"trusted, by address", "server", false, false, ""},
      {"trusted, by name", "server", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installCA) {
      Process trust({"wine", std::string(winBuild) + "/tests/win/win_trust_root.exe", certs + "/ca.pem"});
      ASSERT_EQ(trust.Wait(), 0) << trust.Err();
    }
    devserver::Options so;
    so.certFile = certs + "/" + c.cert + ".pem";
    so.keyFile = certs + "/" + c.cert + ".key";
    auto server = devserver::Server::Start(so);
    ASSERT_TRUE(server) << server.error().message();
    ASSERT_EQ((*server)->Origin().rfind("https://", 0), 0u);
    std::string before = prefix.log();
    std::string origin = (*server)->Origin();
    if (c.byName) origin.replace(origin.find("127.0.0.1"), 9, "localhost");
    Process p({"wine", agentExe(), "--server", origin});
    if (*c.refusal) {
      bool refused = false;
      for (int i = 0; i < 300 && !refused; i++) {
        std::string added = prefix.log().substr(std::min(before.size(), prefix.log().size()));
        refused = added.find(c.refusal) != std::string::npos;
        if (!refused) std::this_thread::sleep_for(100ms);
      }
      EXPECT_TRUE(refused) << "log:\n" << prefix.log().substr(before.size());
      EXPECT_EQ((*server)->HelloCount(), 0);
    } else {
      auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
      EXPECT_TRUE((*server)->WaitHello(ctx, 1)) << "log:\n" << prefix.log().substr(before.size());
    }
  }  // the agent is stopped here
}

}  // namespace
