// The helper supervisor's loop with stand-in processes: pauses that grow while
// the helper keeps dying, restarts on request into the then active session,
// no console session, and stopping. The pauses are scaled down; what is
// checked is the pause the supervisor chose (from its log), not the clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "config_temp_folder.h"
#include "winsvc/supervisor.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A stand-in helper: ends after its lifetime, or when terminated.
class FakeHelper : public winsvc::Helper {
 public:
  FakeHelper(base::Duration life, uint32_t code, std::atomic<int>& terminated)
      : life_(life), code_(code), terminated_(terminated) {}
  uint32_t WaitExit() override {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, life_, [&] { return ended_; })) return 1;
    return code_;
  }
  void Terminate() override {
    terminated_++;
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

 private:
  base::Duration life_;
  uint32_t code_;  // when it ends by itself
  std::atomic<int>& terminated_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

class FakeLauncher : public winsvc::Launcher {
 public:
  uint32_t ConsoleSession() override { return session.load(); }
  base::Result<std::unique_ptr<winsvc::Helper>> Launch(uint32_t s) override {
    std::lock_guard lock(mu);
    sessions.push_back(s);
    size_t i = sessions.size() - 1;
    if (i < failures) return base::Fail("boom");
    base::Duration life = i < lives.size() ? lives[i] : lives.back();
    return std::unique_ptr<winsvc::Helper>(std::make_unique<FakeHelper>(life, exitCode.load(), terminated));
  }
  size_t launches() {
    std::lock_guard lock(mu);
    return sessions.size();
  }

  std::atomic<uint32_t> session{1};
  std::atomic<int> terminated{0};
  std::atomic<uint32_t> exitCode{3};        // of a helper that ends by itself
  size_t failures = 0;                       // the first launches that fail
  std::vector<base::Duration> lives{0ms};    // lifetime of the i-th helper (the last one repeats)
  std::mutex mu;
  std::vector<uint32_t> sessions;
};

const winsvc::SupervisorTiming kTiming{20ms, 160ms, 300ms, 10ms};

// The messages of the log, without the time stamps.
std::vector<std::string> messages(const std::string& path) {
  std::vector<std::string> out;
  std::string text = readFile(path);
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} service: ([^\n]*)\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Running {
  Running(std::shared_ptr<FakeLauncher> l, const std::string& logPath) {
    auto [l2, close] = winsvc::openLog(logPath);
    log = l2;
    closeLog = close;
    sup = std::make_unique<winsvc::supervisor>(l, log, kTiming);
    thread = std::jthread([this] { sup->run(ctx); });
  }
  ~Running() {
    cancel();
    thread.join();
    closeLog();
  }
  std::pair<base::Context, base::CancelFunc> cc = base::WithCancel(base::Context::Background());
  base::Context& ctx = cc.first;
  base::CancelFunc& cancel = cc.second;
  winsvc::ServiceLogPtr log;
  std::function<void()> closeLog;
  std::unique_ptr<winsvc::supervisor> sup;
  std::jthread thread;
};

std::vector<std::string> restartPauses(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::regex pause(R"(helper exited with code 3, restarting in (\S+))");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, pause)) out.push_back(m[1]);
  }
  return out;
}

TEST(Supervisor, PauseDoublesWhileTheHelperKeepsDying) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  {
    Running r(l, dir.File("service.log"));
    ASSERT_TRUE(eventually([&] { return l->launches() >= 7; }));
  }
  auto pauses = restartPauses(messages(dir.File("service.log")));
  ASSERT_GE(pauses.size(), 6u);
  pauses.resize(6);
  EXPECT_THAT(pauses, ElementsAre("20ms", "40ms", "80ms", "160ms", "160ms", "160ms"));
}

TEST(Supervisor, HelperThatRanLongIsRestartedAfterTheFirstPause) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->lives = {0ms, 0ms, 0ms, 400ms, 0ms};
  {
    Running r(l, dir.File("service.log"));
    ASSERT_TRUE(eventually([&] { return l->launches() >= 6; }));
  }
  auto pauses = restartPauses(messages(dir.File("service.log")));
  ASSERT_GE(pauses.size(), 5u);
  pauses.resize(5);
  EXPECT_THAT(pauses, ElementsAre("20ms", "40ms", "80ms", "20ms", "40ms"));
}

// Windows exit codes are unsigned: a crash's NTSTATUS reads as Windows
// reports it, not as a negative number.
TEST(Supervisor, ExitCodesAreLoggedAsWindowsReportsThem) {
  struct Case {
    uint32_t code;
    const char* logged;
  } cases[] = {
      {0, "helper exited with code 0, restarting in 20ms"},
      {9, "helper exited with code 9, restarting in 20ms"},
      {0x7FFFFFFF, "helper exited with code 2147483647, restarting in 20ms"},
      {0xC0000005, "helper exited with code 3221225477, restarting in 20ms"},  // access violation
      {0xFFFFFFFF, "helper exited with code 4294967295, restarting in 20ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempFolder dir;
    auto l = std::make_shared<FakeLauncher>();
    l->exitCode = c.code;
    {
      Running r(l, dir.File("service.log"));
      ASSERT_TRUE(eventually([&] { return l->launches() >= 2; }));
    }
    auto lines = messages(dir.File("service.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.logged);
  }
}

TEST(Supervisor, LaunchFailuresAreRetriedWithTheSamePauses) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->failures = 3;
  l->lives = {10s};
  {
    Running r(l, dir.File("service.log"));
    ASSERT_TRUE(eventually([&] { return l->launches() >= 4; }));
  }
  auto lines = messages(dir.File("service.log"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("start helper in session 1: boom (retry in 20ms)", "start helper in session 1: boom (retry in 40ms)",
                          "start helper in session 1: boom (retry in 80ms)", "helper started in session 1",
                          "helper stopped"));
  EXPECT_EQ(l->terminated.load(), 1);
}

TEST(Supervisor, RestartRequestEndsTheHelperAndStartsOneInTheActiveSession) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->lives = {10s};
  {
    Running r(l, dir.File("service.log"));
    ASSERT_TRUE(eventually([&] { return l->launches() == 1; }));
    l->session = 2;  // another session is now at the console
    r.sup->requestRestart();
    r.sup->requestRestart();  // dropped: one is pending already, or handled
    ASSERT_TRUE(eventually([&] { return l->launches() >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(l->terminated.load(), 1 + static_cast<int>(l->launches()) - 2);
  }
  EXPECT_THAT(l->sessions, ::testing::Contains(2u));
  EXPECT_EQ(l->sessions[0], 1u);
  EXPECT_EQ(l->sessions[1], 2u);
  auto lines = messages(dir.File("service.log"));
  EXPECT_EQ(lines.back(), "helper stopped");
  EXPECT_THAT(lines, ::testing::Contains("helper started in session 2"));
  EXPECT_THAT(restartPauses(lines), ::testing::IsEmpty()) << "terminated helpers are not reported as exited";
}

// The service hands every session change to the supervisor: the four that
// can bring somebody else to the console end the helper and start one in
// the then active session; the others leave the running helper alone.
TEST(Supervisor, SessionChangesThatMoveTheConsoleRestartTheHelper) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->lives = {10s};
  struct Case {
    uint32_t event, session;
    bool restarts;
  } cases[] = {
      {winsvc::kConsoleConnect, 2, true},    {winsvc::kConsoleDisconnect, 3, true},
      {3 /* remote connect */, 4, false},    {4 /* remote disconnect */, 4, false},
      {winsvc::kSessionLogon, 5, true},      {7 /* lock */, 6, false},
      {8 /* unlock */, 6, false},            {winsvc::kSessionLogoff, 7, true},
      {9 /* remote control */, 8, false},
  };
  std::vector<std::string> wantLog = {"helper started in session 1"};
  std::vector<uint32_t> wantSessions = {1};
  {
    Running r(l, dir.File("service.log"));
    ASSERT_TRUE(eventually([&] { return l->launches() == 1; }));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.event);
      size_t before = l->launches();
      l->session = c.session;  // who is at the console after the change
      winsvc::onSessionChange(*r.sup, *r.log, c.event, c.session);
      if (c.restarts) {
        ASSERT_TRUE(eventually([&] { return l->launches() == before + 1; }));
        wantLog.push_back("session change " + std::to_string(c.event) + " (session " + std::to_string(c.session) +
                          "): restarting helper");
        wantLog.push_back("helper started in session " + std::to_string(c.session));
        wantSessions.push_back(c.session);
      }
    }
    // An ignored change would have left a restart behind by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(l->launches(), wantSessions.size());
    EXPECT_EQ(l->terminated.load(), 4) << "each restart ended the running helper";
  }
  std::lock_guard lock(l->mu);
  EXPECT_EQ(l->sessions, wantSessions);
  auto lines = messages(dir.File("service.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "helper stopped");
  lines.pop_back();
  EXPECT_EQ(lines, wantLog);
}

TEST(Supervisor, WaitsForAConsoleSession) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->session = winsvc::kNoConsoleSession;
  l->lives = {10s};
  Running r(l, dir.File("service.log"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(l->launches(), 0u);
  l->session = 4;
  ASSERT_TRUE(eventually([&] { return l->launches() == 1; }));
  EXPECT_EQ(l->sessions[0], 4u);
}

TEST(Supervisor, StopBeforeRunMakesRunReturnAtOnce) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  auto [log, close] = winsvc::openLog(dir.File("service.log"));
  winsvc::supervisor sup(l, log, kTiming);
  sup.stop();
  sup.run(base::Context::Background());  // would run forever otherwise
  EXPECT_EQ(l->launches(), 0u);
  close();
}

TEST(Supervisor, StopEndsTheRunningHelper) {
  TempFolder dir;
  auto l = std::make_shared<FakeLauncher>();
  l->lives = {10s};
  auto [log, close] = winsvc::openLog(dir.File("service.log"));
  winsvc::supervisor sup(l, log, kTiming);
  std::jthread t([&] { sup.run(base::Context::Background()); });
  ASSERT_TRUE(eventually([&] { return l->launches() == 1; }));
  sup.stop();  // returns once run has returned
  EXPECT_EQ(l->terminated.load(), 1);
  t.join();
  close();
  EXPECT_EQ(messages(dir.File("service.log")).back(), "helper stopped");
}

}  // namespace
