// The restore step of WinRM's trusted hosts through the real script runner,
// with a shell script in place of Windows PowerShell that does what the
// restore script does with a file standing for the list: started only when a
// saved list is left, and an error while the saved list stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config_temp_folder.h"
#include "netscan/deploy.h"
#include "netscan/engine.h"

namespace netscan {
namespace {

// $6 is the script (after -NoProfile -NonInteractive -ExecutionPolicy Bypass -File).
const char* kStandIn = R"(#!/bin/sh
dir=$(dirname "$6")
echo "$6" >> "$dir/started"
grep -q trustedhosts.saved "$6" || { echo "not the restore script" >&2; exit 2; }
if [ -e "$dir/fail" ]; then echo "Zugriff verweigert" >&2; exit 1; fi
cp "$dir/trustedhosts.saved" "$dir/trusted" && rm "$dir/trustedhosts.saved"
)";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(DeployRestore, SetsTheSavedListBackOnlyWhenOneIsLeft) {
  struct Case {
    const char* name;
    bool saved, fails;
    std::string error;  // empty: success
    bool started;
    std::string trusted;  // the list afterwards
  } cases[] = {
      {"nothing saved", false, false, "", false, "a,10.0.0.1"},
      {"a saved list", true, false, "", true, "a"},
      {"the restore fails", true, true, "restore TrustedHosts: exit status 1: Zugriff verweigert", true, "a,10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::ofstream(dir.File("standin.sh")) << kStandIn;
    chmod(dir.File("standin.sh").c_str(), 0700);
    std::ofstream(dir.File("trusted")) << "a,10.0.0.1";
    if (c.saved) std::ofstream(dir.File(kTrustedHostsSaved)) << "a";
    if (c.fails) std::ofstream(dir.File("fail")) << "x";
    auto st = restoreTrustedHosts(base::Context::Background(), dir.Path().string(), dir.File("standin.sh"));
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
    // A file of its own for the run: "deploy-restore-<suffix>.ps1".
    std::string started = readFile(dir.File("started"));
    if (c.started) {
      EXPECT_TRUE(started.starts_with(dir.File(std::string(kRestoreScriptName) + "-")) && started.ends_with(".ps1\n"))
          << started;
    } else {
      EXPECT_EQ(started, "");
    }
    EXPECT_EQ(readFile(dir.File("trusted")), c.trusted);
    EXPECT_EQ(std::filesystem::exists(dir.File(kTrustedHostsSaved)), c.saved && c.fails);
  }
}

// The helper sets the list back at its start, where a run that ended with
// the helper left it changed.
TEST(DeployRestore, TheHostSetsALeftListBack) {
  TempFolder dir;
  std::ofstream(dir.File("standin.sh")) << kStandIn;
  chmod(dir.File("standin.sh").c_str(), 0700);
  std::ofstream(dir.File("trusted")) << "a,10.0.0.1";
  std::ofstream(dir.File(kTrustedHostsSaved)) << "a";
  Host host;
  host.Dir = dir.Path().string();
  host.PowerShell = dir.File("standin.sh");
  auto st = host.RestoreLeftovers(base::Context::Background());
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(readFile(dir.File("trusted")), "a");
  EXPECT_FALSE(std::filesystem::exists(dir.File(kTrustedHostsSaved)));
}

}  // namespace
}  // namespace netscan
