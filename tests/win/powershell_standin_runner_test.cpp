// The Windows script runner under Wine, with the stand-in scripting host: a
// hidden process in a job object, whose whole tree dies with the time limit,
// and whose output is capped.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "inventory/inventory.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

fs::path here() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("av-runner-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir);
    host.Dir = base::PathText(dir);
    host.Program = base::PathText(here() / "powershell_standin.exe");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void steps(const std::string& script, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / (script + ".standin"), std::ios::binary) << text;
  }
  fs::path dir;
  inventory::Host host{""};
  base::Context ctx = base::Context::Background();
};

TEST_F(Runner, SystemFolderPowerShell) {
  EXPECT_THAT(inventory::powerShellPath(), ::testing::EndsWith("\\WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_EQ(inventory::Host("x").Program, inventory::powerShellPath());
}

TEST_F(Runner, CollectsTheDocument) {
  steps("inventory.ps1", std::string("out ") + FIXTURES_DIR + "/inventory_full.json\nerr WARNUNG: langsam");
  auto inv = host.Collect(ctx);
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(inv->Software.size(), 300u);
  EXPECT_EQ(inv->Disks.size(), 3u);
}

// CREATE_NEW: a file already at a script's name is passed over, never
// written into or run.
TEST_F(Runner, AFileAlreadyAtTheNameIsNeverRun) {
  steps("inventory.ps1", std::string("out ") + FIXTURES_DIR + "/inventory_small.json");
  std::ofstream(dir / "inventory-taken.ps1", std::ios::binary) << "Write-Output 'planted'";
  std::vector<std::string> suffixes{"taken", "fresh"};
  size_t next = 0;
  host.ScriptSuffix = [&] { return suffixes.at(next++); };
  auto inv = host.Collect(ctx);
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_THAT(readFile(dir / "inventory.ps1.args"), HasSubstr("\\inventory-fresh.ps1\n"));
  EXPECT_EQ(readFile(dir / "inventory.ps1.ran"), "\xEF\xBB\xBF" + std::string(inventory::kInventoryScript));
  EXPECT_EQ(readFile(dir / "inventory-taken.ps1"), "Write-Output 'planted'");
  EXPECT_FALSE(fs::exists(dir / "inventory-fresh.ps1"));
}

// The names come from the system's random source: no two runs share one,
// and none outlives its run.
TEST_F(Runner, EachRunHasANameOfItsOwn) {
  steps("inventory.ps1", std::string("out ") + FIXTURES_DIR + "/inventory_small.json");
  std::string first, second;
  ASSERT_TRUE(host.Collect(ctx));
  first = readFile(dir / "inventory.ps1.args");
  ASSERT_TRUE(host.Collect(ctx));
  second = readFile(dir / "inventory.ps1.args");
  EXPECT_TRUE(std::regex_search(first, std::regex(R"(\\inventory-[0-9a-f]{16}\.ps1\n)"))) << first;
  EXPECT_NE(first, second);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".ps1") << e.path().string();
}

TEST_F(Runner, TimeLimitKillsTheWholeTree) {
  host.InventoryLimit = 1s;
  steps("inventory.ps1", "hang " + base::PathText(dir / "child.pid"));
  auto inv = host.Collect(ctx);
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().message(), "Zeitüberschreitung bei der Inventarisierung");
  std::string pid = readFile(dir / "child.pid");
  ASSERT_FALSE(pid.empty());
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  if (child) {  // gone already is fine too
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "the stand-in's child still runs";
    CloseHandle(child);
  }
}

TEST_F(Runner, HugeOutputIsCapped) {
  steps("inventory.ps1", "flood 100");
  auto inv = host.Collect(ctx);
  ASSERT_FALSE(inv);
  EXPECT_THAT(inv.error().message(), HasSubstr("Inventar ist kein gültiges JSON"));
}

TEST_F(Runner, WindowsUpdateSteps) {
  steps("winupdate.ps1", std::string("lines ") + FIXTURES_DIR + "/winupdate_search.txt");
  std::vector<std::string> states;
  auto run = host.WindowsUpdate(ctx, inventory::NewRun("search", "Tom", 1),
                                [&](const inventory::UpdateRun& r) { states.push_back(r.State); });
  EXPECT_EQ(run.State, "done");
  EXPECT_EQ(run.Message, "3 Update(s) verfügbar. Ein Neustart ist erforderlich.");
  EXPECT_EQ(states, (std::vector<std::string>{"searching", "done"}));
  EXPECT_THAT(readFile(dir / "winupdate.ps1.args"), HasSubstr("-Action\nsearch\n"));
}

}  // namespace
