// A write that fails half-way (the file size limit standing in for a full
// disk) leaves the old content and no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "config/config.h"
#include "config_temp_folder.h"

namespace {

TEST(SavePrivateFile, FailedWriteKeepsOldContent) {
  TempFolder dir;
  std::string path = dir.File("agent.json");
  writeFile(path, "old registration");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = config::SaveConfig(path, config::Config{"https://a.example", "d1", "t1"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(st);
  EXPECT_EQ(readFile(path), "old registration");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"agent.json"});
}

}  // namespace
