// The stored registration: decoding, checks, origin migration, the exact file
// layout, and replacement through a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_settings.h"
#include "config_temp_folder.h"

namespace {

using config::Config;
using ::testing::HasSubstr;

std::string layout(const std::string& server, const std::string& id, const std::string& token) {
  return "{\n  \"server\": \"" + server + "\",\n  \"device_id\": \"" + id + "\",\n  \"token\": \"" + token + "\"\n}";
}

TEST(LoadConfig, ReadsChecksAndMigrates) {
  const std::string def = config::kDefaultServerOrigin;
  struct Case {
    const char* name;
    std::string file;
    std::string wantServer;   // empty: loading fails
    std::string wantError;    // part of the error text
    bool rewritten;           // the file was written back in the standard layout
  } cases[] = {
      {"extra member kept on disk", R"({"server":"https://a.example","device_id":"d1","token":"t1","note":"x"})",
       "https://a.example", "", false},
      {"names in other letter case", R"({"SERVER":"https://a.example","Device_ID":"d1","Token":"t1"})",
       "https://a.example", "", false},
      {"legacy origin in capitals with trailing slashes",
       R"({"server":"HTTPS://WWW.AMBERVOLTA.EXAMPLE//","device_id":"d1","token":"t1","note":"x"})", def, "", true},
      {"bare legacy origin", R"({"server":"https://ambervolta.example","device_id":"d1","token":"t1"})", def, "", true},
      {"default origin with trailing slash", R"({"server":")" + def + R"(/","device_id":"d1","token":"t1"})",
       def + "/", "", false},
      {"legacy name as a sub-domain is not legacy",
       R"({"server":"https://x.www.ambervolta.example","device_id":"d1","token":"t1"})",
       "https://x.www.ambervolta.example", "", false},
      {"empty device id", R"({"server":"https://a.example","device_id":"","token":"t1"})", "",
       "incomplete agent configuration", false},
      {"missing token", R"({"server":"https://a.example","device_id":"d1"})", "", "incomplete agent configuration",
       false},
      {"null server", R"({"server":null,"device_id":"d1","token":"t1"})", "", "incomplete agent configuration", false},
      {"not JSON", "{\"server\":", "", "json", false},
      {"member of the wrong type", R"({"server":5,"device_id":"d1","token":"t1"})", "", "\"server\"", false},
      {"array instead of object", "[]", "", "not an object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::string path = dir.File("agent.json");
    writeFile(path, c.file);
    auto cfg = config::LoadConfig(path);
    if (c.wantServer.empty()) {
      ASSERT_FALSE(cfg);
      EXPECT_THAT(cfg.error().message(), HasSubstr(c.wantError));
      EXPECT_EQ(readFile(path), c.file);
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Server, c.wantServer);
    EXPECT_EQ(cfg->DeviceID, "d1");
    EXPECT_EQ(cfg->Token, "t1");
    EXPECT_EQ(readFile(path), c.rewritten ? layout(c.wantServer, "d1", "t1") : c.file);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"agent.json"});
  }
}

TEST(LoadConfig, MissingFileIsRecognisable) {
  TempFolder dir;
  auto cfg = config::LoadConfig(dir.File("agent.json"));
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(base::Is(cfg.error(), config::ErrNotExist)) << cfg.error().message();
  auto other = config::LoadConfig(dir.File("no-such-folder/agent.json"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(base::Is(other.error(), config::ErrNotExist)) << other.error().message();
}

TEST(MigrateServer, OnlyLegacyOriginsChange) {
  const std::string def = config::kDefaultServerOrigin;
  struct Case {
    std::string in, out;
    bool changed;
  } cases[] = {
      {config::kLegacyServer, def, true},
      {config::kLegacyWWWServer, def, true},
      {std::string(config::kLegacyServer) + "/", def, true},
      {"HTTPS://AmberVolta.Example///", def, true},
      {def, def, false},
      {def + "/", def + "/", false},
      {"https://ambervolta.example:8443", "https://ambervolta.example:8443", false},
      {"http://ambervolta.example", "http://ambervolta.example", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [out, changed] = config::migrateServer(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST(SaveConfig, WritesTheExactLayout) {
  TempFolder dir;
  std::string path = dir.File("agent.json");
  writeFile(path, "old content that is longer than the new one ............................................");
  ASSERT_TRUE(config::SaveConfig(path, Config{"https://a.example", "dev \"1\"", "tök\\en"}));
  EXPECT_EQ(readFile(path), "{\n  \"server\": \"https://a.example\",\n  \"device_id\": \"dev \\\"1\\\"\",\n"
                            "  \"token\": \"tök\\\\en\"\n}");
  auto back = config::LoadConfig(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->DeviceID, "dev \"1\"");
  EXPECT_EQ(back->Token, "tök\\en");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"agent.json"});
}

TEST(SavePrivateFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempFolder dir;
  // A target that is a folder with content: the rename cannot replace it.
  std::string blocked = dir.File("blocked");
  std::filesystem::create_directories(blocked + "/inner");
  auto st = config::savePrivateFile(blocked, "new");
  EXPECT_FALSE(st);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inner"));
  // A folder that does not exist: nothing can be created.
  EXPECT_FALSE(config::savePrivateFile(dir.File("missing/agent.json"), "new"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"blocked"});
}

TEST(SavePrivateFile, ReplacesWholeContent) {
  TempFolder dir;
  std::string path = dir.File("host-password.hash");
  for (const std::string& content : std::vector<std::string>{"first", "", std::string(100000, 'x'), "last"}) {
    ASSERT_TRUE(config::savePrivateFile(path, content));
    EXPECT_EQ(readFile(path), content);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"host-password.hash"});
}

}  // namespace
