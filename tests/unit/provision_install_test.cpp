// The installer and the uninstaller of the Linux build's agent against the
// dev server over HTTPS (the stand-in platform has no service manager: the
// service step of install fails, uninstall has no service to remove).
//
// The installer's time limit for a browser confirmation. The test says how much
// of the limit has passed already (AV_INSTALL_STARTED_AGO), so the real 600
// seconds are checked without waiting for them: five seconds before the end
// the agent still asks, polls and then gives up with the deadline's message;
// one second after the end nothing is asked any more. Either way the
// installer fails with exit status 1 and leaves no registration behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>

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

// The message line of standard error (the first line is the log line with
// its time stamp); empty when there is none.
std::string messageLine(const std::string& err) {
  size_t nl = err.find('\n');
  return nl == std::string::npos ? "" : err.substr(nl + 1);
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::Options o;
    o.certFile = kCerts + "/server.pem";
    o.keyFile = kCerts + "/server.key";
    auto s = devserver::Server::Start(o);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    server->Registrations().AddKey("key-1");
    setenv("AV_CONFIG_DIR", dir.Path().c_str(), 1);
    setenv("SSL_CERT_FILE", (kCerts + "/ca.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("AV_CONFIG_DIR");
  }
  // A device the server knows, as install stores it.
  std::string registered() {
    Process p({AGENT_EXE, "install", "--key", "key-1", "--server", server->Origin()});
    p.Wait();  // the service step fails here; the registration is stored first
    return readFile(dir.File("agent.json"));
  }
  TempFolder dir;
  std::unique_ptr<devserver::Server> server;
};

TEST_F(Uninstall, AnAdministratorCanAlwaysRemoveTheAgent) {
  // An origin where nobody listens any more.
  std::string gone;
  {
    devserver::Options o;
    o.certFile = kCerts + "/server.pem";
    o.keyFile = kCerts + "/server.key";
    auto s = devserver::Server::Start(o);
    ASSERT_TRUE(s);
    gone = (*s)->Origin();
  }
  const std::string hint = "; mit \"uninstall --local\" wird der Agent nur auf diesem Computer entfernt";
  struct Case {
    const char* name;
    std::function<std::string()> agentJSON;  // empty text: no file
    std::vector<std::string> args;
    int status;
    int unregisters;          // requests the server saw
    bool removed;             // agent.json and host-password.hash are gone
    std::string out, errPart;  // standard output; part of the message line
  };
  std::vector<Case> cases = {
      {"registered", [&] { return registered(); }, {}, 0, 1, true, "Deinstallation abgeschlossen.\n", ""},
      {"server forgot the device",
       [&] { return R"({"server":")" + server->Origin() + R"(","device_id":"dev-99","token":"t-99"})"; }, {}, 0, 1,
       true,
       "Der Server kennt das Gerät dev-99 nicht mehr; es wird auf diesem Computer entfernt.\n"
       "Deinstallation abgeschlossen.\n",
       ""},
      {"server unreachable", [&] { return R"({"server":")" + gone + R"(","device_id":"dev-1","token":"t-1"})"; }, {},
       1, 0, false, "", "Der Server ist nicht erreichbar. Bitte Verbindung prüfen und Deinstallation erneut starten" + hint},
      {"server unreachable, --local",
       [&] { return R"({"server":")" + gone + R"(","device_id":"dev-1","token":"t-1"})"; }, {"--local"}, 0, 0, true,
       "Das Gerät dev-1 bleibt beim Server eingetragen; bitte dort löschen.\nDeinstallation abgeschlossen.\n", ""},
      {"--local on a registered device", [&] { return registered(); }, {"--local", "ignored"}, 0, 0, true,
       "", ""},
      {"no agent.json", [] { return std::string(); }, {"ignored"}, 0, 0, true, "Deinstallation abgeschlossen.\n", ""},
      {"unreadable agent.json", [] { return std::string("{\"server\":"); }, {}, 1, 0, false, "",
       "Geräteregistrierung: json: "},
      {"unreadable agent.json, --local", [] { return std::string("{\"server\":"); }, {"--local"}, 0, 0, true,
       "Deinstallation abgeschlossen.\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& n : dir.Names()) std::filesystem::remove_all(dir.Path() / n);
    std::string json = c.agentJSON();
    if (!json.empty()) writeFile(dir.File("agent.json"), json);
    writeFile(dir.File("host-password.hash"), "hash");
    int before = server->Registrations().Requests("/api/agent/unregister");
    std::vector<std::string> argv = {AGENT_EXE, "uninstall"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv);
    EXPECT_EQ(p.Wait(), c.status) << p.Err();
    EXPECT_EQ(server->Registrations().Requests("/api/agent/unregister") - before, c.unregisters);
    if (c.status == 0) {
      if (!c.out.empty()) {
        EXPECT_EQ(p.Out(), c.out);
      }
      EXPECT_THAT(p.Out(), ::testing::EndsWith("Deinstallation abgeschlossen.\n"));
      EXPECT_EQ(p.Err(), "");
    } else {
      EXPECT_THAT(messageLine(p.Err()), HasSubstr(c.errPart));
      EXPECT_THAT(messageLine(p.Err()), HasSubstr(hint)) << "the way out is named";
    }
    EXPECT_EQ(std::filesystem::exists(dir.File("agent.json")), !c.removed && !json.empty());
    EXPECT_EQ(std::filesystem::exists(dir.File("host-password.hash")), !c.removed);
  }
  EXPECT_EQ(server->Registrations().DeviceCount(), 1u) << "only the device removed with --local is left on the server";
}

TEST_F(Uninstall, TheRemovedDeviceIsGoneFromTheServer) {
  auto cfg = boost::json::parse(registered()).as_object();
  std::string id(cfg["device_id"].as_string()), token(cfg["token"].as_string());
  ASSERT_TRUE(server->Registrations().Known(id, token));
  Process p({AGENT_EXE, "uninstall"});
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_FALSE(server->Registrations().Known(id, token));
  // A second run has nothing left to do and says so without error.
  Process again({AGENT_EXE, "uninstall"});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_EQ(again.Out(), "Deinstallation abgeschlossen.\n");
}

// The key as the person pasted it: surrounding Unicode white space goes;
// plain HTTP goes nowhere but to this computer.
TEST(InstallKey, TrimmedOfUnicodeWhiteSpaceAndNeverSentInClear) {
  devserver::Options o;
  o.certFile = kCerts + "/server.pem";
  o.keyFile = kCerts + "/server.key";
  auto server = devserver::Server::Start(o);
  ASSERT_TRUE(server) << server.error().message();
  auto& reg = (*server)->Registrations();
  reg.AddKey("key-1");
  setenv("SSL_CERT_FILE", (kCerts + "/ca.pem").c_str(), 1);
  struct Case {
    const char* name;
    std::string key, server;
    bool registered;
    std::string err;  // the message line when not registered
  } cases[] = {
      {"blanks and a line break", " key-1\r\n", (*server)->Origin(), true, ""},
      {"no-break space pasted after", "key-1\xC2\xA0", (*server)->Origin(), true, ""},
      {"narrow no-break and ideographic spaces", "\xE2\x80\xAFkey-1\xE3\x80\x80", (*server)->Origin(), true, ""},
      {"no-break space inside", "key\xC2\xA0-1", (*server)->Origin(), false,
       "Fehler: registration failed: HTTP 403: {\"error\":\"unknown registration key\"}\n"},
      {"plain HTTP elsewhere", "key-1", "http://192.0.2.1:9", false,
       "Fehler: die Registrierung benötigt eine HTTPS-Serveradresse\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    setenv("AV_CONFIG_DIR", dir.Path().c_str(), 1);
    size_t before = reg.DeviceCount();
    Process p({AGENT_EXE, "install", "--key", c.key, "--server", c.server});
    EXPECT_EQ(p.Wait(), 1) << "the stand-in has no service manager";
    EXPECT_EQ(reg.DeviceCount() - before, c.registered ? 1u : 0u);
    if (c.registered) {
      EXPECT_THAT(messageLine(p.Err()), HasSubstr("create service: ")) << "registered, then the service step";
    } else {
      EXPECT_EQ(messageLine(p.Err()), c.err);
    }
  }
  unsetenv("AV_CONFIG_DIR");
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
