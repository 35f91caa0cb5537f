// Deployment through the real runner, with a stand-in for PowerShell: 64
// targets, every one ends "done" or "failed" exactly once.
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
