// The service pipe under Wine: every request of the helper reaches the
// service and gets its reply; garbage, a 10 MB line and a client that never
// sends do not block the server or keep others out; the client gives up on a
// service that never answers.
// The server's 5-second read limit is shortened here.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "winsvc/pipe.h"
#include "winsvc/pipe_win.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A pipe server on its own thread with stand-in actions that count.
class PipeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = std::filesystem::temp_directory_path() / ("av-pipe-" + std::to_string(GetCurrentProcessId()) + ".log");
    std::filesystem::remove(logPath);
    auto [l, c] = winsvc::openLog(base::PathText(logPath));
    log = l;
    closeLog = c;
    actions.sendSAS = [this]() -> base::Status {
      sas++;
      if (!sasWorks) return base::Fail("SendSAS unavailable: stand-in");
      return {};
    };
    actions.checkNow = [this] {
      checks++;
      return updatesEnabled.load();
    };
    actions.restartWindows = [this]() -> base::Status {
      restarts++;
      return base::Fail("InitiateSystemShutdownEx: stand-in refuses");
    };
  }
  void TearDown() override {
    stop();
    closeLog();
    std::filesystem::remove(logPath);
  }

  void serve(const std::wstring& name) {
    timing.name = name;
    timing.ioLimit = 500ms;
    timing.createPause = 200ms;
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    cancelServer = cancel;
    server = std::jthread([this, c = c] { winsvc::serveSASWith(c, log, actions, timing); });
  }
  void stop() {
    if (cancelServer) cancelServer();
    if (server.joinable()) server.join();
  }
  std::string serverLog() { return slurp(logPath); }

  // Opens the pipe like the helper does, without sending anything.
  HANDLE open(const std::wstring& name) {
    for (int i = 0; i < 100; i++) {
      HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (h != INVALID_HANDLE_VALUE) return h;
      Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
  }

  std::filesystem::path logPath;
  winsvc::ServiceLogPtr log;
  std::function<void()> closeLog;
  winsvc::PipeActions actions;
  winsvc::PipeTiming timing;
  std::atomic<int> sas{0}, checks{0}, restarts{0};
  std::atomic<bool> sasWorks{true}, updatesEnabled{true};
  base::CancelFunc cancelServer;
  std::jthread server;
};

// One client call; between two clients the server makes its instance anew,
// and a call that comes just then finds no pipe: it is tried again.
base::Status call(const std::function<base::Status()>& fn) {
  base::Status st;
  for (int i = 0; i < 50; i++) {
    st = fn();
    if (st || !st.error().message().starts_with("connect to service")) break;
    Sleep(100);
  }
  return st;
}

std::wstring testPipe(const char* what) {
  return L"\\\\.\\pipe\\AmbervoltaSAS-test-" + base::Widen(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST_F(PipeServer, TheHelpersCallsReachTheServiceAndGetTheirReplies) {
  serve(winsvc::kPipeName);
  base::Status st = call(winsvc::RequestSAS);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(sas, 1);
  EXPECT_TRUE(call(winsvc::RequestUpdateCheck));
  EXPECT_EQ(checks, 1);

  updatesEnabled = false;
  st = call(winsvc::RequestUpdateCheck);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "automatische Updates sind deaktiviert");
  sasWorks = false;
  st = call(winsvc::RequestSAS);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "service could not send Ctrl+Alt+Del");
  st = call(winsvc::RequestRestart);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Der Windows-Dienst konnte den Neustart nicht planen. Bitte das Host-Protokoll prüfen.");
  EXPECT_EQ(restarts, 1);

  std::string text = serverLog();
  EXPECT_THAT(text, HasSubstr("service: sas: Ctrl+Alt+Del sent"));
  EXPECT_THAT(text, HasSubstr("service: update: manual check requested"));
  EXPECT_THAT(text, HasSubstr("service: sas: SendSAS unavailable: stand-in"));
  EXPECT_THAT(text, HasSubstr("service: restart: InitiateSystemShutdownEx: stand-in refuses"));

  // With the service gone, every call fails to connect.
  stop();
  st = winsvc::RequestSAS();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("connect to service: "));
}

TEST_F(PipeServer, BadClientsNeitherBlockNorStopTheServer) {
  const std::wstring name = testPipe("bad");
  serve(name);

  // Garbage and "sas" without its line feed: "error\n".
  for (std::string garbage : {std::string("hello\n"), std::string("sas"), std::string("\0\xff\n", 3)}) {
    HANDLE h = open(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, garbage.data(), static_cast<DWORD>(garbage.size()), &n, nullptr));
    char buf[64];
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buf, n), "error\n");
    CloseHandle(h);
  }
  EXPECT_EQ(sas, 0);
  EXPECT_THAT(serverLog(), HasSubstr("service: sas: unexpected request \"hello\""));
  EXPECT_THAT(serverLog(), HasSubstr("service: sas: unexpected request \"sas\""));

  // A 10 MB line: the writer may block, the server does not.
  {
    HANDLE h = open(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::jthread writer([h] {
      std::string big(10 * 1024 * 1024, 'x');
      DWORD n = 0;
      WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr);  // fails once the server lets go
    });
    auto st = call([&] { return winsvc::pipeRequestWith(name, "sas\n", 10s); });
    EXPECT_TRUE(st) << st.error().message();
    CancelIoEx(h, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(sas, 1);

  // A client that never sends holds the only instance for the read limit;
  // a second client meanwhile finds the pipe busy, retries and is served.
  {
    HANDLE silent = open(name);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    auto st = call([&] { return winsvc::pipeRequestWith(name, "sas\n", 10s); });
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_EQ(sas, 2);
    char buf[64];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(silent, buf, sizeof buf, &n, nullptr)) << "the silent client got a reply";
    CloseHandle(silent);
  }
  EXPECT_THAT(serverLog(), HasSubstr("service: sas: read: timeout"));
}

TEST_F(PipeServer, TheClientGivesUpOnAServiceThatNeverAnswers) {
  const std::wstring name = testPipe("mute");
  HANDLE mute = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 512,
                                 512, 0, nullptr);
  ASSERT_NE(mute, INVALID_HANDLE_VALUE);
  std::jthread accept([mute] { ConnectNamedPipe(mute, nullptr); });
  auto st = winsvc::pipeRequestWith(name, "sas\n", 500ms);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("read reply: "));
  DisconnectNamedPipe(mute);
  accept.join();
  CloseHandle(mute);
}

}  // namespace
