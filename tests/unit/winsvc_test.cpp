// The service log's size limit and history, and the command-line and folder
// rules of the service installation, and the client side of the service pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "config_temp_folder.h"
#include "winsvc/log.h"
#include "winsvc/pipe.h"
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

namespace {

// The helper speaks only to the service: a server running as LocalSystem, or
// the very process the service manager names for the service (under Wine
// every process runs as the one Wine user). Anyone else holding the pipe name
// is refused, with who it was.
TEST(ServicePipeServer, OnlyTheServiceIsTrusted) {
  struct Case {
    const char* name;
    uint32_t pid;
    const char* user;
    uint32_t servicePid;
    const char* refusal;  // empty: trusted
  } cases[] = {
      {"LocalSystem", 812, "S-1-5-18", 812, ""},
      {"LocalSystem, not the service's process", 900, "S-1-5-18", 812, ""},
      {"LocalSystem, service not running", 900, "S-1-5-18", 0, ""},
      {"the service's process as another user", 812, "S-1-5-21-1-2-3-1000", 812, ""},
      {"a user's process", 4711, "S-1-5-21-1-2-3-1001", 812,
       "the pipe is served by process 4711 (S-1-5-21-1-2-3-1001), not by the service"},
      {"LocalService", 4711, "S-1-5-19", 812, "the pipe is served by process 4711 (S-1-5-19), not by the service"},
      {"a user's process, service not running", 4711, "S-1-5-21-1-2-3-1001", 0,
       "the pipe is served by process 4711 (S-1-5-21-1-2-3-1001), not by the service"},
      {"user unreadable", 4711, "", 812, "the pipe is served by process 4711 (user unknown), not by the service"},
      {"pid 0 while no service runs", 0, "", 0, "the pipe is served by process 0 (user unknown), not by the service"},
      {"SID prefix only", 4711, "S-1-5-18-1", 812, "the pipe is served by process 4711 (S-1-5-18-1), not by the service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    winsvc::PipeServer server;
    server.pid = c.pid;
    server.user = c.user;
    server.servicePid = c.servicePid;
    base::Status st = winsvc::judgeServer(server);
    if (!*c.refusal) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.refusal);
    }
  }
}

// Each client call sends its own request and turns a rejection into its own
// text; any other failure comes back unchanged.
TEST(ServicePipeClient, CallsSendTheirRequestAndNameTheirRejection) {
  struct Case {
    base::Status (*call)(const winsvc::PipeSend&);
    std::string request, rejected;
  } cases[] = {
      {winsvc::requestSAS, "sas\n", "service could not send Ctrl+Alt+Del"},
      {winsvc::requestUpdateCheck, "update\n", "automatische Updates sind deaktiviert"},
      {winsvc::requestRestart, "restart\n",
       "Der Windows-Dienst konnte den Neustart nicht planen. Bitte das Host-Protokoll prüfen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> sent;
    auto reply = [&](std::string_view r) {
      return [&sent, r](const std::string& req) {
        sent.push_back(req);
        return winsvc::judgeReply(r);
      };
    };
    EXPECT_TRUE(c.call(reply("ok\n")));
    auto st = c.call(reply("error\n"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.rejected);
    st = c.call(reply("ok"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.rejected);
    st = c.call([](const std::string&) -> base::Status { return base::Fail("connect to service: gone"); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "connect to service: gone");
    EXPECT_EQ(sent, std::vector<std::string>(3, c.request));
  }
}

}  // namespace
