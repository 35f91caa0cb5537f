// The collector against the stand-in scripting host: the script written, the
// arguments, the output read, the time limit, and the limits on what is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "inventory/inventory.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) { return std::string(AV_FIXTURES) + "/" + name; }

class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "inventory-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/sub";
    std::filesystem::remove_all(dir);
    host.Dir = dir;  // created by the runner, parents included
    host.Program = AV_STANDIN;
  }
  // What the stand-in does for the script.
  void steps(const std::string& script, const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + script + ".standin") << text;
  }
  std::string dir;
  inventory::Host host{""};
  base::Context ctx = base::Context::Background();
};

// The script files (*.ps1) in a folder.
std::vector<std::string> scriptsIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".ps1") out.push_back(e.path().filename().string());
  }
  return out;
}

// The script's path in the stand-in's record of its arguments.
std::string scriptPath(const std::string& args) {
  auto at = args.find("-File\n");
  if (at == std::string::npos) return "";
  at += 6;
  return args.substr(at, args.find('\n', at) - at);
}

long peakMemoryKB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto p = s.rfind(')');
  return !s.empty() && p != std::string::npos && s.substr(p + 2, 1) != "Z";
}

TEST_F(Collector, CollectsTheScriptsDocument) {
  steps("inventory.ps1", "err WARNUNG: Get-PhysicalDisk nicht verfügbar\nout " + fixture("inventory_full.json"));
  auto inv = host.Collect(ctx);
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(*inv, *inventory::Parse(readFile(fixture("inventory_full.json"))));
  EXPECT_EQ(inv->Software.size(), 300u);
  EXPECT_EQ(readFile(dir + "/inventory.ps1.ran"), "\xEF\xBB\xBF" + std::string(inventory::kInventoryScript));
  EXPECT_THAT(readFile(dir + "/inventory.ps1.args"),
              MatchesRegex("-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-File\n" + dir +
                           "/inventory-[0-9a-f]{16}\\.ps1\n"));
  EXPECT_THAT(scriptsIn(dir), IsEmpty()) << "the script outlived its run";
}

// Every run gets a script file of its own, written new, and removes it.
TEST_F(Collector, EachRunWritesItsOwnScript) {
  steps("inventory.ps1", "out " + fixture("inventory_small.json"));
  std::set<std::string> paths;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(host.Collect(ctx));
    paths.insert(scriptPath(readFile(dir + "/inventory.ps1.args")));
    EXPECT_THAT(scriptsIn(dir), IsEmpty());
  }
  EXPECT_EQ(paths.size(), 3u);
}

// A file that is already at a script's name, planted or left over, is never
// written into or run: the runner passes over the name. A link at the name
// is not followed either.
TEST_F(Collector, AFileAlreadyAtTheNameIsNeverRun) {
  steps("inventory.ps1", "out " + fixture("inventory_small.json"));
  std::ofstream(dir + "/inventory-taken.ps1") << "Write-Output 'planted'";
  std::string outside = dir + "/../outside.txt";
  std::ofstream(outside) << "elsewhere";
  std::filesystem::create_symlink(outside, dir + "/inventory-link.ps1");
  std::vector<std::string> suffixes{"taken", "link", "fresh"};
  size_t next = 0;
  host.ScriptSuffix = [&] { return suffixes.at(next++); };
  auto inv = host.Collect(ctx);
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(scriptPath(readFile(dir + "/inventory.ps1.args")), dir + "/inventory-fresh.ps1");
  EXPECT_EQ(readFile(dir + "/inventory.ps1.ran"), "\xEF\xBB\xBF" + std::string(inventory::kInventoryScript));
  EXPECT_EQ(readFile(dir + "/inventory-taken.ps1"), "Write-Output 'planted'");
  EXPECT_EQ(readFile(outside), "elsewhere");
  EXPECT_FALSE(std::filesystem::exists(dir + "/inventory-fresh.ps1"));
}

TEST_F(Collector, NoNameLeftFailsWithoutRunning) {
  steps("inventory.ps1", "out " + fixture("inventory_small.json"));
  std::ofstream(dir + "/inventory-taken.ps1") << "Write-Output 'planted'";
  host.ScriptSuffix = [] { return std::string("taken"); };
  auto inv = host.Collect(ctx);
  ASSERT_FALSE(inv);
  EXPECT_TRUE(base::Is(inv.error(), inventory::ErrScriptExists)) << inv.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir + "/inventory.ps1.args")) << "something ran";
}

TEST_F(Collector, EmptyOutputNamesTheExitAndTheErrorOutput) {
  struct Case {
    std::string steps, message;
  } cases[] = {
      {"err Zugriff verweigert", "PowerShell lieferte kein Inventar (exit status 0): Zugriff verweigert"},
      {"out /dev/null\nerr " + std::string(500, 'e') + "Ende\nexit 3",
       "PowerShell lieferte kein Inventar (exit status 3): " + std::string(296, 'e') + "Ende"},
      {"", "PowerShell lieferte kein Inventar (exit status 0): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    steps("inventory.ps1", c.steps);
    auto inv = host.Collect(ctx);
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().message(), c.message);
  }
}

TEST_F(Collector, ScriptThatCannotStart) {
  host.Program = dir + "/no-such-powershell";
  auto inv = host.Collect(ctx);
  ASSERT_FALSE(inv);
  EXPECT_THAT(inv.error().message(), HasSubstr("no-such-powershell"));
  // The script written for the run is gone with it.
  EXPECT_THAT(scriptsIn(dir), IsEmpty());
}

// The time limit ends the script and what it started.
TEST_F(Collector, TimeLimitKillsTheWholeTree) {
  host.InventoryLimit = 300ms;
  steps("inventory.ps1", "hang " + dir + "/child.pid");
  auto inv = host.Collect(ctx);
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().message(), "Zeitüberschreitung bei der Inventarisierung");
  std::string pid = readFile(dir + "/child.pid");
  ASSERT_FALSE(pid.empty());
  for (int i = 0; i < 200 && alive(std::stoi(pid)); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(std::stoi(pid))) << "the stand-in's child still runs";
}

TEST_F(Collector, EndOfTheContextKillsTheScript) {
  steps("inventory.ps1", "hang " + dir + "/child.pid");
  auto [c, cancel] = base::WithCancel(ctx);
  std::jthread stopper([&, cancel = cancel] {
    while (readFile(dir + "/child.pid").empty()) std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto inv = host.Collect(c);
  ASSERT_FALSE(inv);
  EXPECT_THAT(inv.error().message(), HasSubstr("PowerShell lieferte kein Inventar (killed)"));
}

// 100 MB of output: the first 16 MiB are kept, the rest read and dropped.
TEST_F(Collector, HugeOutputIsCapped) {
  steps("inventory.ps1", "flood 100");
  long before = peakMemoryKB();
  auto inv = host.Collect(ctx);
  long grown = peakMemoryKB() - before;
  ASSERT_FALSE(inv);
  EXPECT_THAT(inv.error().message(), HasSubstr("Inventar ist kein gültiges JSON"));
  // Keeping it all would take over 100 MB; the kept 16 MiB may double while
  // they grow. ThreadSanitizer's shadow memory counts too much to tell.
#ifndef __SANITIZE_THREAD__
  EXPECT_LT(grown, 80 * 1024) << "kB more at the peak";
#endif
  (void)grown;
}

TEST_F(Collector, WindowsUpdateRunsTheScriptWithItsAction) {
  steps("winupdate.ps1", "lines " + fixture("winupdate_install.txt"));
  std::vector<inventory::UpdateRun> seen;
  auto run = host.WindowsUpdate(ctx, inventory::NewRun("install", "Tom", 1),
                                [&](const inventory::UpdateRun& r) { seen.push_back(r); });
  EXPECT_EQ(run.State, "done");
  EXPECT_EQ(run.Message, "4 von 5 Update(s) installiert. 1 nicht installiert. Ein Neustart ist erforderlich.");
  std::vector<std::string> states;
  for (const auto& r : seen) states.push_back(r.State);
  EXPECT_EQ(states, (std::vector<std::string>{"searching", "downloading", "installing", "done"}));
  EXPECT_THAT(readFile(dir + "/winupdate.ps1.args"), ContainsRegex("/winupdate-[0-9a-f]{16}\\.ps1\n-Action\ninstall\n$"));
  EXPECT_EQ(readFile(dir + "/winupdate.ps1.ran"), "\xEF\xBB\xBF" + std::string(inventory::kWinUpdateScript));
  EXPECT_THAT(scriptsIn(dir), IsEmpty());
}

TEST_F(Collector, WindowsUpdateFailures) {
  struct Case {
    const char* name;
    std::string program, steps, message;
  } cases[] = {
      {"script ends early", AV_STANDIN, "lines " + fixture("winupdate_cut.txt") + "\nerr 0x80070005\nexit 1",
       "Die Windows-Update-Funktion wurde unerwartet beendet. 0x80070005"},
      {"no scripting host", "/nonexistent/powershell", "", "start /nonexistent/powershell: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Program = c.program;
    steps("winupdate.ps1", c.steps);
    int calls = 0;
    auto run = host.WindowsUpdate(ctx, inventory::NewRun("search", "Tom", 1), [&](const auto&) { calls++; });
    EXPECT_EQ(run.State, "failed");
    EXPECT_EQ(run.Message, c.message);
    EXPECT_GT(run.FinishedAt, 0);
    EXPECT_GE(calls, 1);
  }
}

TEST_F(Collector, WindowsUpdateTimeLimit) {
  host.UpdateLimit = 300ms;
  steps("winupdate.ps1", "lines " + fixture("winupdate_cut.txt") + "\nhang " + dir + "/child.pid");
  auto run = host.WindowsUpdate(ctx, inventory::NewRun("install", "Tom", 1), nullptr);
  EXPECT_EQ(run.State, "failed");
  EXPECT_EQ(run.Message, "Die Windows-Update-Funktion wurde unerwartet beendet.");
  EXPECT_EQ(run.Found, 1);
}

}  // namespace
