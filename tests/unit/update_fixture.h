// What the update tests share: a dev server that serves releases, a key pair
// of the test's own, and a folder with an installed executable.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config_temp_folder.h"
#include "devserver/devserver.h"
#include "sign-release/sign.h"
#include "winsvc/log.h"
#include "winsvc/service_config.h"

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::unique_ptr<devserver::Server> startServer(const std::string& host = "127.0.0.1") {
  devserver::Options o;
  o.host = host;
  auto s = devserver::Server::Start(o);
  if (!s) ADD_FAILURE() << s.error().message();
  return s ? std::move(*s) : nullptr;
}

class UpdateTest : public ::testing::Test {
 public:
  void SetUp() override {
    server = startServer();
    ASSERT_TRUE(server);
    keys = release::NewKeyPair();
    exe = dir.File("ambervolta-agent.exe");
    writeAll(exe, kA);
    auto [l, c] = winsvc::openLog(dir.File("service.log"));
    log = l;
    closeLog = c;
  }
  void TearDown() override {
    if (closeLog) closeLog();
  }

  winsvc::ServiceConfig config() const {
    winsvc::ServiceConfig c;
    c.ExePath = exe;
    c.Version = "1.0.36";
    c.Server = server->Origin();
    c.UpdateKey.assign(keys.publicKey.begin(), keys.publicKey.end());
    return c;
  }
  std::vector<uint8_t> key() const { return {keys.publicKey.begin(), keys.publicKey.end()}; }

  // Offers bytes as version at "/releases/agent.exe", correctly signed.
  void offer(const std::string& version, const std::string& bytes, const std::string& path = "/releases/agent.exe") {
    server->Releases().SetFile(path, bytes);
    server->Releases().SetManifest(200, release::Manifest("ambervolta-agent", version, release::SHA256Hex(bytes), path,
                                                          keys.secretKey));
  }

  std::string serviceLog() { return readAll(dir.File("service.log")); }

  static inline const std::string kA = "MZ installed agent, version A";
  static inline const std::string kB = "MZ released agent, version B";

  TempFolder dir;
  std::unique_ptr<devserver::Server> server;
  release::KeyPair keys;
  std::string exe;
  winsvc::ServiceLogPtr log;
  std::function<void()> closeLog;
};
