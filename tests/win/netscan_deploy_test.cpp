// Deployment through the real runner, with a stand-in for PowerShell: 64
// targets, every one ends "done" or "failed" exactly once; WinRM's trusted
// hosts set back after a run that was ended before its script could.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "netscan/deploy_script.h"
#include "netscan/engine.h"

namespace netscan {
namespace {

std::filesystem::path here() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

DeployRun running(const DeployRequest& req) {
  DeployRun run;
  run.State = "running";
  run.Technician = "Anna";
  run.StartedAt = 1;
  for (const auto& t : req.Targets) run.Results.push_back({t, "running", ""});
  return run;
}

TEST(Deploy, SixtyFourTargetsThroughThePowerShellRunner) {
  auto dir = std::filesystem::temp_directory_path() / ("avdeploy" + std::to_string(GetCurrentProcessId()));
  Host host;
  host.Dir = base::PathText(dir);
  host.PowerShell = base::PathText(here() / "netscan_powershell_standin.exe");
  ASSERT_TRUE(host.CanDeploy());
  DeployRequest req;
  for (int i = 1; i <= 64; i++) req.Targets.push_back("10.0.1." + std::to_string(i));
  req.Username = "techniker";
  req.Password = "Geheim!123";
  req.Command = "Start-Process msiexec -ArgumentList '/i x.msi /qn' -Wait";

  std::vector<DeployRun> reports;
  DeployRun run = host.Deploy(base::Context::Background(), req, running(req), [&](DeployRun r) { reports.push_back(r); });
  EXPECT_EQ(run.State, "done");
  EXPECT_GT(run.FinishedAt, 0);
  ASSERT_EQ(run.Results.size(), 64u);
  for (size_t i = 0; i < 64; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.Results[i].Target, req.Targets[i]);
    if (i == 63) {
      EXPECT_EQ(run.Results[i].State, "failed");
      EXPECT_EQ(run.Results[i].Message, "Es wurde kein Ergebnis gemeldet. WARNUNG: Stellvertreter");
    } else if (i % 7 == 3) {
      EXPECT_EQ(run.Results[i], (DeployResult{req.Targets[i], "failed", "Zugriff verweigert"}));
    } else {
      EXPECT_EQ(run.Results[i], (DeployResult{req.Targets[i], "done", "Erfolgreich installiert!"}));
    }
    // Once final, a result never changes in any later report.
    bool final = false;
    for (const auto& r : reports) {
      if (final) {
        EXPECT_EQ(r.Results[i], run.Results[i]);
      }
      final = r.Results[i].State != "running";
    }
  }
  // The stand-in's copy of the script it ran: the shipped text, no password
  // in it; the run's own file is gone.
  std::ifstream script(dir / "deploy.ps1.ran", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\xEF\xBB\xBF" + std::string(kDeployScript));
  EXPECT_EQ(text.find(req.Password), std::string::npos);
  script.close();
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().extension(), ".ps1") << e.path().string() << " outlived its run";
  std::filesystem::remove_all(dir);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The stand-in keeps the trusted-hosts list in a file of the folder (see
// netscan_powershell_standin.cpp). A run ended by its context (the time
// limit, a service stop) leaves the list changed and its saved form behind;
// the runner sets it back. A list left by an earlier run is set back before
// the next one, and while it cannot be, no run may change the list again.
TEST(Deploy, TrustedHostsAreSetBackAfterARunEndedEarly) {
  const std::string before = "old1.example,10.0.0.9";
  struct Case {
    const char* name;
    std::string leftover;  // a saved list left by an earlier run; empty: none
    bool restoreFails;
    bool trustHosts;
    std::string command;  // "hang": the script waits to be killed after its first result
    std::string trustedAfter;
    bool savedAfter;
    std::string restores;  // what the restore runs counted
    std::string state;     // of the run
  } cases[] = {
      {"run ended by its context", "", false, true, "hang", before, false, "restored\n", "done"},
      {"run that ends by itself", "", false, true, "x", before, false, "", "done"},
      {"run without trust_hosts", "", false, false, "hang", before, false, "", "done"},
      {"leftover of an earlier run", "old1.example", false, true, "x", "old1.example", false, "restored\n", "done"},
      {"leftover that cannot be set back", "old1.example", true, true, "x", before, true, "", "failed"},
      {"leftover that cannot be set back, run without trust_hosts", "old1.example", true, false, "x", before, true, "",
       "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = std::filesystem::temp_directory_path() / ("avtrust" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "standin-trustedhosts.txt", std::ios::binary) << before;
    if (!c.leftover.empty()) std::ofstream(dir / "trustedhosts.saved", std::ios::binary) << c.leftover;
    if (c.restoreFails) std::ofstream(dir / "standin-restore-fails") << "x";
    Host host;
    host.Dir = base::PathText(dir);
    host.PowerShell = base::PathText(here() / "netscan_powershell_standin.exe");
    DeployRequest req{{"10.0.1.1", "10.0.1.2", "10.0.1.3"}, "techniker", "Geheim!123", c.command, c.trustHosts};

    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    DeployRun run = host.Deploy(ctx, req, running(req), [&, cancel = cancel](const DeployRun& r) {
      // The end of the run's context, while the script still runs.
      if (c.command == "hang" && r.Results[0].State != "running") cancel();
    });
    cancel();
    EXPECT_EQ(run.State, c.state);
    EXPECT_EQ(readFile(dir / "standin-trustedhosts.txt"), c.trustedAfter);
    EXPECT_EQ(std::filesystem::exists(dir / "trustedhosts.saved"), c.savedAfter);
    EXPECT_EQ(readFile(dir / "standin-restores.txt"), c.restores);
    if (c.state == "failed") {
      for (const auto& r : run.Results) {
        EXPECT_EQ(r.State, "failed");
        EXPECT_EQ(r.Message.rfind("TrustedHosts der letzten Verteilung konnte nicht wiederhergestellt werden: ", 0), 0u)
            << r.Message;
      }
    } else {
      EXPECT_EQ(run.Results[0], (DeployResult{"10.0.1.1", "done", "Erfolgreich installiert!"}));
    }
    std::filesystem::remove_all(dir);
  }
}

TEST(Deploy, UnusableFolderFailsEveryTarget) {
  auto file = std::filesystem::temp_directory_path() / ("avdeployfile" + std::to_string(GetCurrentProcessId()));
  std::ofstream(file) << "x";
  Host host;
  host.Dir = base::PathText(file / "sub");
  DeployRequest req{{"10.0.0.1", "10.0.0.2"}, "u", "p", "c", false};
  DeployRun run = host.Deploy(base::Context::Background(), req, running(req), [](DeployRun) {});
  EXPECT_EQ(run.State, "failed");
  for (const auto& r : run.Results) {
    EXPECT_EQ(r.State, "failed");
    EXPECT_EQ(r.Message.rfind("create ", 0), 0u) << r.Message;
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace netscan
