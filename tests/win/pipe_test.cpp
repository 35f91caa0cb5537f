// The service pipe under Wine: every request of the helper reaches the
// service and gets its reply; an instance listens at all times and a
// squatter on the name is noticed; the helper speaks to nobody but the
// service; garbage, a 10 MB line and a client that never sends do not block
// the server or keep others out; the client gives up on a service that never
// answers.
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
#include "win/errors.h"
#include "winsvc/pipe.h"
#include "winsvc/pipe_win.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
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

// A client of the pipe of that name that trusts whoever serves it: the
// servers here run in the test, neither as LocalSystem nor as the service.
winsvc::PipeClient trusting(const std::wstring& name, base::Duration limit = 10s) {
  winsvc::PipeClient c;
  c.name = name;
  c.limit = limit;
  c.checkServer = [](HANDLE) -> base::Status { return {}; };
  return c;
}
winsvc::PipeSend sendTo(const std::wstring& name) {
  return [name](const std::string& request) { return winsvc::pipeRequestWith(trusting(name), request); };
}

std::wstring testPipe(const char* what) {
  return L"\\\\.\\pipe\\AmbervoltaSAS-test-" + base::Widen(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST_F(PipeServer, TheHelpersCallsReachTheServiceAndGetTheirReplies) {
  const std::wstring name = testPipe("calls");
  serve(name);
  const winsvc::PipeSend send = sendTo(name);
  base::Status st = winsvc::requestSAS(send);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(sas, 1);
  EXPECT_TRUE(winsvc::requestUpdateCheck(send));
  EXPECT_EQ(checks, 1);

  updatesEnabled = false;
  st = winsvc::requestUpdateCheck(send);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "automatische Updates sind deaktiviert");
  sasWorks = false;
  st = winsvc::requestSAS(send);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "service could not send Ctrl+Alt+Del");
  st = winsvc::requestRestart(send);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Der Windows-Dienst konnte den Neustart nicht planen. Bitte das Host-Protokoll prüfen.");
  EXPECT_EQ(restarts, 1);

  std::string text = serverLog();
  EXPECT_THAT(text, HasSubstr("service: sas: Ctrl+Alt+Del sent"));
  EXPECT_THAT(text, HasSubstr("service: update: manual check requested"));
  EXPECT_THAT(text, HasSubstr("service: sas: SendSAS unavailable: stand-in"));
  EXPECT_THAT(text, HasSubstr("service: restart: InitiateSystemShutdownEx: stand-in refuses"));

  // With the service gone, every call fails to connect, with one prefix.
  stop();
  st = send("sas\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), win::errnoErr("connect to service", ERROR_FILE_NOT_FOUND).message());
}

// The real check of the helper: this test's server runs neither as
// LocalSystem nor as the service, so the helper's calls refuse it before
// sending anything.
TEST_F(PipeServer, TheHelperSpeaksToNobodyButTheService) {
  serve(winsvc::kPipeName);
  for (auto call : {winsvc::RequestSAS, winsvc::RequestUpdateCheck, winsvc::RequestRestart}) {
    base::Status st = call();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(),
                MatchesRegex("connect to service: the pipe is served by process \\d+ \\(S-1-5-\\S+\\), not by the service"));
  }
  EXPECT_EQ(sas, 0);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(restarts, 0);
  auto server = [&]() -> base::Result<winsvc::PipeServer> {
    HANDLE h = open(winsvc::kPipeName);
    if (h == INVALID_HANDLE_VALUE) return base::Fail("no pipe");
    auto s = winsvc::pipeServerOf(h);
    CloseHandle(h);
    return s;
  }();
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(server->pid, GetCurrentProcessId());
  std::printf("this test's pipe server: process %u, user %s, service process %u\n", server->pid,
              server->user.c_str(), server->servicePid);
}

// The service holds its pipe from the first instance on: however fast the
// clients come, each finds an instance (or, while every instance is in use,
// a busy pipe), never a missing one that anybody else could create.
TEST_F(PipeServer, AnInstanceListensAtAllTimes) {
  const std::wstring name = testPipe("always");
  serve(name);
  HANDLE first = open(name);  // waits until the server is up
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  int missing = 0, busy = 0, served = 0;
  for (int i = 0; i < 300; i++) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) missing++;
      else if (err == ERROR_PIPE_BUSY) busy++;
      else ADD_FAILURE() << "open: " << err;
      WaitNamedPipeW(name.c_str(), 1000);
      continue;
    }
    DWORD mode = PIPE_READMODE_MESSAGE, n = 0;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    char buf[64];
    if (WriteFile(h, "update\n", 7, &n, nullptr) && ReadFile(h, buf, sizeof buf, &n, nullptr) &&
        std::string(buf, n) == "ok\n")
      served++;
    CloseHandle(h);
  }
  std::printf("300 clients: %d served, %d found the pipe busy, %d found it missing\n", served, busy, missing);
  EXPECT_EQ(missing, 0);
  EXPECT_GT(served, 250);
}

// Somebody who created the pipe first keeps the service off its name, and
// the service says so in its log rather than sharing the name.
TEST_F(PipeServer, ASquatterIsDetected) {
  const std::wstring name = testPipe("squat");
  HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  HANDLE probe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    CloseHandle(squatter);
    GTEST_SKIP() << "this system does not refuse a first instance of a taken name (Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE)";
  }
  serve(name);
  bool logged = false;
  for (int i = 0; i < 50 && !logged; i++) {
    Sleep(100);
    logged = serverLog().find("service: sas: CreateNamedPipe: ") != std::string::npos;
  }
  EXPECT_TRUE(logged) << serverLog();
  stop();
  CloseHandle(squatter);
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
    auto st = winsvc::pipeRequestWith(trusting(name), "sas\n");
    EXPECT_TRUE(st) << st.error().message();
    CancelIoEx(h, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(sas, 1);

  // A client that never sends holds the server for the read limit; a second
  // client meanwhile connects to the next instance, waits and is served.
  {
    HANDLE silent = open(name);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    auto st = winsvc::pipeRequestWith(trusting(name), "sas\n");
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
  auto st = winsvc::pipeRequestWith(trusting(name, 500ms), "sas\n");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("read reply: "));
  DisconnectNamedPipe(mute);
  accept.join();
  CloseHandle(mute);
}

}  // namespace
