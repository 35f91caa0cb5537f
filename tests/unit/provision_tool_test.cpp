// The tool that makes a provisioned installer: its output is the input
// followed by a trailer that the installer reads back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "config_temp_folder.h"
#include "password/password.h"
#include "provision/provision.h"

namespace {

TEST(ProvisionTool, AppendsATrailerToACopy) {
  TempFolder dir;
  std::string in = dir.File("agent.exe"), out = dir.File("setup.exe");
  std::string program = std::string("MZ\x90\x00", 4) + std::string(3000, 'p') + "AMBERVOLTA-PROV1";
  writeFile(in, program);
  std::string cmd = std::string(PROVISION_TOOL) + " " + in + " " + out +
                    " --server https://h.example:8443/ --key ' key 1 ' --silent";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  EXPECT_EQ(readFile(in), program);
  std::string made = readFile(out);
  ASSERT_GT(made.size(), program.size());
  EXPECT_EQ(made.substr(0, program.size()), program);
  auto p = provision::Read(out);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Server, "https://h.example:8443");
  EXPECT_EQ(p->Key, " key 1 ");
  EXPECT_TRUE(p->Silent);
  EXPECT_TRUE(p->PasswordHash.empty());

  // A password becomes the initial host password hash.
  rc = std::system((std::string(PROVISION_TOOL) + " " + in + " " + out +
                    " --server https://h.example --key k --password 'Demo Kennwort'").c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
  p = provision::Read(out);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(password::ValidHash(p->PasswordHash)) << p->PasswordHash;
  EXPECT_EQ(password::Verify("Demo Kennwort", p->PasswordHash), true);
  EXPECT_EQ(password::Verify("Demo-Kennwort", p->PasswordHash), false);

  rc = std::system((std::string(PROVISION_TOOL) + " " + in + " " + out + " --key").c_str());
  EXPECT_FALSE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
}

}  // namespace
