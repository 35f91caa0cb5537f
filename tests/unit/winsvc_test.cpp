// The service log's size limit and history, and the command-line and folder
// rules of the service installation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "config_temp_folder.h"
#include "winsvc/log.h"
#include "winsvc/winsvc.h"

namespace {

// A file of exactly n bytes.
void fill(const std::string& path, uint64_t n) { writeFile(path, std::string(n, 'o')); }

uint64_t sizeOf(const std::string& path) { return std::filesystem::file_size(path); }

TEST(ServiceLog, RotatesBeforeALineWouldPassTheLimit) {
  struct Case {
    const char* name;
    uint64_t before;   // bytes in "service.log" before the write
    bool rotated;      // the write went into a new file
  } cases[] = {
      {"80 bytes short of the limit", winsvc::kServiceLogLimit - 80, true},
      {"exactly 100 bytes short", winsvc::kServiceLogLimit - 100, false},
      {"99 bytes short", winsvc::kServiceLogLimit - 99, true},
      {"empty file", 0, false},
  };
  const std::string line(100, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::string path = dir.File("service.log");
    fill(path, c.before);
    writeFile(path + ".1", "older history");
    winsvc::rotatingFile f(path);
    ASSERT_TRUE(f.open());
    auto n = f.Write(line);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 100u);
    ASSERT_TRUE(f.Close());
    if (c.rotated) {
      EXPECT_EQ(readFile(path), line);
      EXPECT_EQ(sizeOf(path + ".1"), c.before);
    } else {
      EXPECT_EQ(sizeOf(path), c.before + 100);
      EXPECT_EQ(readFile(path + ".1"), "older history");
    }
  }
}

TEST(ServiceLog, CountsWhatItWroteAndReopensAfterClose) {
  TempFolder dir;
  std::string path = dir.File("service.log");
  winsvc::rotatingFile f(path);
  ASSERT_TRUE(f.open());
  const std::string line(1024 * 1024, 'y');
  for (int i = 0; i < 5; i++) ASSERT_TRUE(f.Write(line));  // exactly the limit
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  ASSERT_TRUE(f.Write("x\n"));  // one byte more than the limit: rotated first
  EXPECT_EQ(sizeOf(path + ".1"), 5u * line.size());
  EXPECT_EQ(readFile(path), "x\n");
  ASSERT_TRUE(f.Close());
  ASSERT_TRUE(f.Write("after close\n"));  // reopens and appends
  EXPECT_EQ(readFile(path), "x\nafter close\n");
  EXPECT_EQ(sizeOf(path + ".1"), 5u * line.size());
}

TEST(ServiceLog, LinesCarryTimeAndPrefix) {
  TempFolder dir;
  std::string path = dir.File("logs/service.log");  // the folder is created
  auto [log, close] = winsvc::openLog(path);
  log->Log("helper started in session 1");
  log->Log("two\n");
  close();
  log->Log("after close");  // the writer reopens the file
  std::string text = readFile(path);
  std::regex want(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} service: (helper started in session 1|two|after close)\n){3}$)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST(ServiceLog, EmptyPathWritesNothing) {
  TempFolder dir;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  auto [log, close] = winsvc::openLog("");
  log->Log("nothing");
  close();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(dir.Names().empty());
  // A file that cannot be opened (its folder is a file) gives a discarding log as well.
  writeFile(dir.File("blocker"), "");
  auto [bad, closeBad] = winsvc::openLog(dir.File("blocker") + "/service.log");
  bad->Log("dropped");
  closeBad();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"blocker"});
  EXPECT_EQ(readFile(dir.File("blocker")), "");
}

TEST(ServiceCommandLine, QuotesByTheWindowsRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"C:\\Ambervolta\\agent.exe", "C:\\Ambervolta\\agent.exe"},
      {"C:\\Program Files\\Ambervolta\\agent.exe", "\"C:\\Program Files\\Ambervolta\\agent.exe\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(winsvc::QuoteArg(c.in), c.want);
  }
  EXPECT_EQ(winsvc::serviceBinaryPath("C:\\Program Files\\Ambervolta\\ambervolta-agent.exe"),
            "\"C:\\Program Files\\Ambervolta\\ambervolta-agent.exe\" --mode=host");
  EXPECT_EQ(winsvc::serviceBinaryPath("C:\\A\\agent.exe"), "C:\\A\\agent.exe --mode=host");
}

TEST(ServiceConfigDir, FallsBackToEnvironmentThenDefault) {
  struct Case {
    const char *known, *env, *want;
  } cases[] = {
      {"C:\\ProgramData", "D:\\Data", "C:\\ProgramData\\Ambervolta"},
      {"", "D:\\Data\\", "D:\\Data\\Ambervolta"},
      {"", "", "C:\\ProgramData\\Ambervolta"},
  };
  for (const auto& c : cases) EXPECT_EQ(winsvc::configDirFrom(c.known, c.env), c.want);
}

}  // namespace
