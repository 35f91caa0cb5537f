// The installer's time limit for a browser confirmation, with the agent of
// the Linux build against the dev server over HTTPS. The test says how much
// of the limit has passed already (AV_INSTALL_STARTED_AGO), so the real 600
// seconds are checked without waiting for them: five seconds before the end
// the agent still asks, polls and then gives up with the deadline's message;
// one second after the end nothing is asked any more. Either way the
// installer fails with exit status 1 and leaves no registration behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config_temp_folder.h"
#include "devserver/devserver.h"
#include "process.h"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const std::string kCerts = CERTS_DIR;

TEST(InstallEnrollment, EndsAtTheSixHundredSecondLimit) {
  devserver::Options o;
  o.certFile = kCerts + "/server.pem";
  o.keyFile = kCerts + "/server.key";
  auto server = devserver::Server::Start(o);
  ASSERT_TRUE(server) << server.error().message();
  auto& reg = (*server)->Registrations();

  struct Case {
    const char* startedAgo;  // seconds of the limit already gone
    std::string err;         // the message line of standard error
    int starts, minPolls;    // requests the server saw
  } cases[] = {
      {"595", "Fehler: Zeitlimit für die Bestätigung erreicht: context deadline exceeded\n", 1, 2},
      // The first request meets the deadline before it leaves.
      {"601", "Fehler: POST \"" + (*server)->Origin() + "/api/agent/enrollment/start\": resolve 127.0.0.1: context deadline exceeded\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startedAgo);
    TempFolder dir;
    setenv("AV_CONFIG_DIR", dir.Path().c_str(), 1);
    setenv("SSL_CERT_FILE", (kCerts + "/ca.pem").c_str(), 1);
    setenv("AV_INSTALL_STARTED_AGO", c.startedAgo, 1);
    int starts = reg.Requests("/api/agent/enrollment/start");
    int polls = reg.Requests("/api/agent/enrollment/finish");
    Process p({AGENT_EXE, "install", "--enroll", "--server", (*server)->Origin()});
    EXPECT_EQ(p.Wait(), 1);
    std::string err = p.Err();
    // The first line is the log line with its time stamp, the second the message.
    ASSERT_NE(err.find('\n'), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.find('\n') + 1), c.err);
    EXPECT_EQ(reg.Requests("/api/agent/enrollment/start") - starts, c.starts);
    EXPECT_GE(reg.Requests("/api/agent/enrollment/finish") - polls, c.minPolls);
    EXPECT_THAT(dir.Names(), ::testing::IsEmpty()) << "nothing is written, not even a temporary file";
    EXPECT_EQ(reg.DeviceCount(), 0u);
  }
  unsetenv("AV_INSTALL_STARTED_AGO");
  unsetenv("SSL_CERT_FILE");
  unsetenv("AV_CONFIG_DIR");
}

}  // namespace
