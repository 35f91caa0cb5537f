// The updater's worker with its timers shortened: a manual request cuts the
// first wait short, a failed check is recorded and retried after the short
// interval, an installed release hands over to the exit, and the end of the
// service ends the worker. The helper's display of the status file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/guard.h"
#include "client/update_status.h"
#include "update/update.h"
#include "update_fixture.h"
#include "winsvc/updater.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class Worker : public UpdateTest {
 public:
  // Waits (at most a minute, a bound, not a measurement) until the status file shows state.
  update::Status waitState(const std::string& state) {
    auto until = base::Clock::now() + 60s;
    for (;;) {
      auto s = update::ReadStatus(dir.File("update-status.json"));
      if ((s && s->State == state) || base::Clock::now() > until) return s ? *s : update::Status{};
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST_F(Worker, AManualRequestStartsTheCheckAtOnce) {
  offer("1.0.36", kB);
  winsvc::updater u(config(), log, dir.File("update-status.json"), {1h, 1h, 1h, 1min});
  auto requests = [&] { return server->Releases().Requests("/api/agent/latest"); };
  // Two requests before the worker takes one up are one. (Once the worker
  // has taken a request, the next one is a check of its own.)
  EXPECT_TRUE(u.checkNow());
  EXPECT_TRUE(u.checkNow());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread t([&] { u.run(ctx, [] { ADD_FAILURE() << "installed"; }); });
  auto s = waitState("current");
  EXPECT_EQ(s.State, "current");
  EXPECT_EQ(s.Latest, "1.0.36");
  // A request while the worker waits out its hour starts a check at once.
  EXPECT_TRUE(u.checkNow());
  auto until = base::Clock::now() + 60s;  // a bound, not a measurement
  while (requests() < 2 && base::Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waitState("current").State, "current");
  cancel();
  t.join();
  EXPECT_EQ(requests(), 2) << "three requests, the first two merged";
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: checking for newer version (running 1.0.36)"));
}

TEST_F(Worker, AFailedCheckIsRecordedAndRetried) {
  server->Releases().SetManifest(503, "busy");
  winsvc::updater u(config(), log, dir.File("update-status.json"), {0s, 1h, 50ms, 1min});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread t([&] { u.run(ctx, [] { ADD_FAILURE() << "installed"; }); });
  auto failed = waitState("failed");
  EXPECT_EQ(failed.State, "failed");
  EXPECT_EQ(failed.Error, "fetch: update check: HTTP 503");
  EXPECT_TRUE(failed.CheckedAt.has_value());
  offer("1.0.35", kB);  // the retry, after the short interval, finds nothing newer
  EXPECT_EQ(waitState("current").State, "current");
  cancel();
  t.join();
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: fetch: update check: HTTP 503"));
}

TEST_F(Worker, AnInstalledReleaseEndsTheWorkerThroughTheExit) {
  offer("1.0.37", kB);
  winsvc::updater u(config(), log, dir.File("update-status.json"), {0s, 1h, 1h, 1min});
  int installed = 0;
  u.run(base::Context::Background(), [&] { installed++; });
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(readAll(exe), kB);
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: downloading version 1.0.37 (running 1.0.36)"));
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: installed, restarting service"));
  // The next start of the new version shows "pending" until its first check.
  auto prev = update::ReadStatus(dir.File("update-status.json"));
  ASSERT_TRUE(prev);
  EXPECT_EQ(update::Resume("1.0.37", *prev).State, "pending");
}

TEST_F(Worker, TheServiceEndEndsTheWorkerWithoutWriting) {
  // A release server that stops sending: the check is under way when the
  // service ends.
  std::string sha = release::SHA256Hex(kB);
  server->Releases().SetManifest(200, release::Manifest("ambervolta-agent", "1.0.37", sha, "/slow", keys.secretKey));
  server->Releases().SetStalled("/slow", std::string(100000, 'x'), 1ull << 30);
  winsvc::updater u(config(), log, dir.File("update-status.json"), {0s, 1h, 1h, 1h});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread t([&] { u.run(ctx, [] { ADD_FAILURE() << "installed"; }); });
  EXPECT_EQ(waitState("installing").State, "installing");
  while (!std::filesystem::exists(exe + ".new")) std::this_thread::sleep_for(10ms);
  cancel();
  t.join();
  EXPECT_EQ(waitState("installing").State, "installing") << "nothing written after the end";
  EXPECT_EQ(readAll(exe), kA);
  EXPECT_FALSE(std::filesystem::exists(exe + ".new"));
}

class Display : public platform::UpdateDisplay {
 public:
  void ShowUpdate(const std::string& first, const std::string& second) override {
    std::lock_guard lock(mu);
    shown.emplace_back(first, second);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
};

TEST(HelperDisplay, ShowsTheFileAndPendingWithoutIt) {
  TempFolder dir;
  std::string path = dir.File("update-status.json");
  Display d;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread t([&] { client::showUpdateStatus(ctx, d, path, "1.0.36", 20ms); });
  auto waitFor = [&](const std::string& first) {
    for (int i = 0; i < 3000; i++) {
      {
        std::lock_guard lock(d.mu);
        if (!d.shown.empty() && d.shown.back().first == first) return d.shown.back().second;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::string("never shown");
  };
  EXPECT_EQ(waitFor("Version 1.0.36 – Update-Prüfung ausstehend"), "");
  ASSERT_TRUE(update::WriteStatus(path, {"1.0.37", "disabled", "", std::nullopt, ""}));
  EXPECT_EQ(waitFor("Version 1.0.37 – automatische Updates deaktiviert"), "");
  std::ofstream(path, std::ios::trunc) << std::string(5000, ' ');  // too large: counts as unreadable
  EXPECT_EQ(waitFor("Version 1.0.36 – Update-Prüfung ausstehend"), "");
  cancel();
}

}  // namespace
