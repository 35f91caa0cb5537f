// The installed host under Wine: the real exe registers against the dev
// server over HTTPS (its test authority in the prefix's root store), installs
// and starts the service, whose helper connects as "host"; uninstall
// deregisters and removes everything. Ctrl+Alt+Del that the system cannot
// send leaves the service running. Bad input ends install with its message,
// exit status 1 and nothing written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>

#include "base/text.h"
#include "devserver/devserver.h"
#include "net/http.h"
#include "net/websocket.h"
#include "process.h"
#include "provision/register.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace winehost;

const std::string kCerts = CERTS_DIR;

// Answers the consent prompt on the X display like the person at the
// computer would: the box gets the keyboard focus and "y" is pressed.
bool agreeOnScreen() {
  std::string id = waitWindow("Verbindungsanfrage");
  if (id.empty()) return false;
  shell("xdotool windowfocus " + id + " 2>/dev/null; sleep 0.3; xdotool key y");
  return true;
}

// The relay's notices and the agent's session messages as the viewer gets
// them, until one whose member has the value (or the connection ends).
base::Result<boost::json::object> readUntil(const base::Context& ctx, net::WebSocket& ws, const char* member,
                                            const char* value, std::vector<std::string>& seen) {
  for (;;) {
    auto m = ws.Read(ctx);
    if (!m) return base::Fail(m.error());
    if (m->binary) continue;  // screen frames
    seen.push_back(m->data);
    boost::system::error_code ec;
    auto v = boost::json::parse(m->data, ec);
    if (ec || !v.is_object()) continue;
    const auto& o = v.get_object();
    if (o.contains(member) && o.at(member) == value) return o;
  }
}

class InstalledHost : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = env("AV_AGENT_EXE");
    if (exe.empty() || env("WINEPREFIX").empty()) GTEST_SKIP() << "run through tests/win/run-under-wine";
    winBuild = fs::path(exe).parent_path().parent_path().parent_path();
    configDir = winehost::configDir();
    logFile = fs::temp_directory_path() / ("av-devserver-" + std::to_string(getpid()) + ".log");
    server = startServer({}, logFile);
    ASSERT_TRUE(server);
    server->Registrations().AddKey("key-1");
    ASSERT_TRUE(preparePrefix(winBuild));
  }
  void TearDown() override {
    if (exe.empty()) return;
    Process p({"wine", exe, "uninstall"});  // leaves the prefix as it was, whatever the test did
    p.Wait();
    std::error_code ec;
    fs::remove_all(configDir, ec);
    fs::remove_all(installedExe().parent_path(), ec);
    for (const char* ext : {"", ".out", ".err"}) fs::remove(logFile.string() + ext, ec);
  }

  // Runs the exe (or another copy of it) with arguments; the exit status,
  // standard error in err, standard output in out.
  int agent(std::vector<std::string> args, std::string* err = nullptr, std::string* out = nullptr,
            const std::string& copy = "") {
    args.insert(args.begin(), {"wine", copy.empty() ? exe : copy});
    std::string outFile = logFile.string() + ".out", errFile = logFile.string() + ".err";
    int rc = runToFiles(args, outFile, errFile);
    std::string o = slurp(outFile), e = slurp(errFile);
    outputs += o + e;
    if (err) *err = e;
    if (out) *out = o;
    // The run's transcript, for whoever reads the test's output.
    std::string cmd;
    for (size_t i = 2; i < args.size(); i++) cmd += " " + base::Quote(args[i]);
    std::printf("$ wine ambervolta-agent.exe%s\n%s%s(exit status %d)\n", cmd.c_str(), o.c_str(), e.c_str(), rc);
    return rc;
  }

  static fs::path installedExe() {
    return fs::path(env("WINEPREFIX")) / "drive_c" / "Program Files" / "Ambervolta" / "ambervolta-agent.exe";
  }

  std::string serviceKey() { return shell("wine reg query 'HKLM\\System\\CurrentControlSet\\Services\\Ambervolta' 2>&1"); }

  std::string exe;
  fs::path winBuild, configDir, logFile;
  std::unique_ptr<devserver::Server> server;
  std::string outputs;  // everything the exe printed
};

TEST_F(InstalledHost, InstallRunsTheHelperAsHostAndUninstallRemovesIt) {
  // Uploads to the customer's folders stay in the prefix: they are folders,
  // not Wine's links into the home folder.
  for (const auto& user : fs::directory_iterator(fs::path(env("WINEPREFIX")) / "drive_c" / "users")) {
    for (const char* name : {"Desktop", "Documents", "Downloads"}) {
      fs::path p = user.path() / name;
      if (fs::exists(fs::symlink_status(p))) {
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(p))) << p;
      }
    }
  }

  // Started from a copy that an ordinary user could replace or delete, as a
  // downloaded installer would be.
  fs::path downloaded = fs::path(env("WINEPREFIX")) / "drive_c" / "users" / "Public" / "ambervolta-setup.exe";
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(exe, downloaded, fs::copy_options::overwrite_existing);
  std::string err, out;
  ASSERT_EQ(agent({"install", "--key", " key-1\n", "--server", server->Origin()}, &err, &out, downloaded.string()), 0)
      << err;

  auto cfg = boost::json::parse(slurp(configDir / "agent.json")).as_object();
  EXPECT_EQ(cfg["server"], server->Origin().c_str());
  std::string id(cfg["device_id"].as_string()), token(cfg["token"].as_string());
  EXPECT_TRUE(server->Registrations().Known(id, token));
  EXPECT_EQ(out, "Installation abgeschlossen. Geräte-ID: " + id + "\n");

  // The service runs the program folder's copy; the download can go.
  EXPECT_EQ(slurp(installedExe()), slurp(exe));
  fs::remove(downloaded);
  std::string key = serviceKey();
  std::printf("$ wine reg query 'HKLM\\System\\CurrentControlSet\\Services\\Ambervolta'\n%s", key.c_str());
  EXPECT_THAT(key, HasSubstr("\"C:\\Program Files\\Ambervolta\\ambervolta-agent.exe\" --mode=host"));
  EXPECT_THAT(key, ::testing::ContainsRegex("Start\\s+REG_DWORD\\s+0x2"));
  EXPECT_THAT(key, ::testing::ContainsRegex("Type\\s+REG_DWORD\\s+0x10"));
  EXPECT_THAT(key, ::testing::ContainsRegex("ErrorControl\\s+REG_DWORD\\s+0x1"));
  EXPECT_THAT(key, ::testing::ContainsRegex("ObjectName\\s+REG_SZ\\s+LocalSystem"));
  EXPECT_THAT(key, ::testing::ContainsRegex("DisplayName\\s+REG_SZ\\s+Ambervolta Fernwartung"));

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
  auto hello = server->WaitHello(ctx, 1);
  ASSERT_TRUE(hello) << hello.error().message() << "\nservice.log:\n" << slurp(configDir / "service.log")
                     << "\nhelper.log:\n" << slurp(configDir / "helper.log");
  std::printf("the helper's hello: %s\n", devserver::MaskSecrets(*hello).c_str());
  std::printf("running: %zu service process(es), %zu helper(s)\n",
              prefixPids({"ambervolta-agent.exe", "--mode=host"}).size(), helperPids().size());
  auto h = boost::json::parse(*hello).as_object();
  EXPECT_EQ(h["mode"], "host");
  EXPECT_EQ(h["device_id"], id.c_str());
  EXPECT_EQ(h["token"], token.c_str());

  // A session that asks for consent while a session number is valid (as
  // after the local user asked for one): the person agrees on screen, the
  // agent answers, dials its session WebSocket and greets the viewer.
  {
    auto code = server->SendCode();
    ASSERT_TRUE(code) << code.error().message();
    ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
    auto [sctx, scancel] = base::WithTimeout(base::Context::Background(), 90s);
    auto viewer = net::Dial(sctx, "wss://" + server->Origin().substr(8) + "/ws/viewer?code=" + *code +
                                      "&technician=Tom&consent=1", {});
    ASSERT_TRUE(viewer) << viewer.error().message();
    std::vector<std::string> seen;
    auto joined = readUntil(sctx, **viewer, "relay", "joined", seen);
    ASSERT_TRUE(joined) << joined.error().message();
    ASSERT_TRUE(agreeOnScreen()) << "no consent prompt on the display\nhelper.log:\n" << slurp(configDir / "helper.log");
    auto reply = readUntil(sctx, **viewer, "relay", "session_reply", seen);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->at("accept"), true) << boost::json::serialize(*reply);
    auto hello = readUntil(sctx, **viewer, "t", "hello", seen);
    ASSERT_TRUE(hello) << hello.error().message() << "\nhelper.log:\n" << slurp(configDir / "helper.log");
    EXPECT_THAT(seen, ::testing::Contains(R"({"relay":"connected"})")) << "the agent's session came up first";
    std::printf("session: the viewer got %s\n", boost::json::serialize(*hello).c_str());
    (void)(*viewer)->Close(1000, "done");
  }

  // A helper that dies (ended from outside, as a crash would) is started
  // again after the first pause and connects again. Wine counts a service
  // process as a system process: when the last other process of the prefix
  // ends, it shuts the prefix's services down. On Windows the user's session
  // goes on; here a notepad stands in for it while the helper is dead.
  {
    Process session({"wine", "notepad.exe"});
    for (int i = 0; i < 100 && prefixPids({"notepad.exe"}).empty(); i++) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(prefixPids({"notepad.exe"}).empty()) << session.Err();
    auto killed = base::Clock::now();
    Process end({"wine", (winBuild / "tests/win/win_end_helper.exe").string()});
    ASSERT_EQ(end.Wait(), 0) << end.Out() << end.Err();
    EXPECT_EQ(std::atoi(end.Out().c_str()), 1) << "one helper ended: " << end.Out();
    auto [ctx2, cancel2] = base::WithTimeout(base::Context::Background(), 60s);
    auto again = server->WaitHello(ctx2, 2);
    ASSERT_TRUE(again) << again.error().message() << "\nservice.log:\n" << slurp(configDir / "service.log");
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - killed);
    std::printf("helper restart: %lld ms from the kill to the new helper's hello (first pause 2000 ms)\n",
                static_cast<long long>(delay.count()));
    EXPECT_EQ(boost::json::parse(*again).as_object()["mode"], "host");
    EXPECT_THAT(slurp(configDir / "service.log"), HasSubstr("service: helper exited with code 9, restarting in 2s"));
  }
  std::string log = slurp(configDir / "service.log");
  EXPECT_THAT(log, HasSubstr("service: service starting, version 1.0.36"));
  EXPECT_THAT(log, HasSubstr("service: helper started in session 1"));

  ASSERT_EQ(agent({"uninstall", "ignored"}, &err), 0) << err;
  EXPECT_THAT(server->Registrations().UnregisterTokens(), ::testing::ElementsAre(token));
  EXPECT_FALSE(fs::exists(installedExe().parent_path())) << "the program folder is removed";
  EXPECT_FALSE(server->Registrations().Known(id, token));
  EXPECT_THAT(serviceKey(), ::testing::Not(HasSubstr("--mode=host")));
  EXPECT_FALSE(fs::exists(configDir / "agent.json"));
  log = slurp(configDir / "service.log");
  EXPECT_THAT(log, HasSubstr("service: service stopping"));
  EXPECT_THAT(log, HasSubstr("service: helper stopped"));
  for (int i = 0; i < 50 && !helperPids().empty(); i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(helperPids().empty()) << "no helper is left behind";

  // The token appears in no log of the run and in nothing the exe printed.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"service.log", log}, {"helper.log", slurp(configDir / "helper.log")},
           {"devserver log", slurp(logFile)}, {"exe output", outputs}}) {
    EXPECT_EQ(text.find(token), std::string::npos) << "token in " << name;
  }
  std::printf("---- service.log ----\n%s---- devserver log ----\n%s", log.c_str(), slurp(logFile).c_str());
}

// Ctrl+Alt+Del from the viewer reaches the service through the helper and
// the service pipe. Wine's SendSAS is a placeholder that raises: the service
// must stay up, log what failed, and the viewer must hear that the keys
// could not be sent (not that the host is in the wrong mode). A second press
// gets the same answer from the same service process.
TEST_F(InstalledHost, CtrlAltDelThatFailsLeavesTheServiceRunning) {
  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message();
  auto servicesBefore = servicePids();
  ASSERT_EQ(servicesBefore.size(), 1u);

  Process notepad({"wine", "notepad.exe"});  // keeps Wine's services running, as above
  auto code = server->SendCode();
  ASSERT_TRUE(code) << code.error().message();
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  auto [sctx, scancel] = base::WithTimeout(base::Context::Background(), 90s);
  auto viewer = net::Dial(sctx, "wss://" + server->Origin().substr(8) + "/ws/viewer?code=" + *code +
                                    "&technician=Tom&consent=1", {});
  ASSERT_TRUE(viewer) << viewer.error().message();
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(sctx, **viewer, "relay", "joined", seen));
  ASSERT_TRUE(agreeOnScreen()) << "no consent prompt on the display\nhelper.log:\n" << slurp(configDir / "helper.log");
  auto greeting = readUntil(sctx, **viewer, "t", "hello", seen);
  ASSERT_TRUE(greeting) << greeting.error().message() << "\nhelper.log:\n" << slurp(configDir / "helper.log");
  EXPECT_EQ(greeting->at("caps").at("cad"), true);

  for (int press = 0; press < 2; press++) {
    SCOPED_TRACE(press);
    ASSERT_TRUE((*viewer)->WriteText(sctx, R"({"t":"cad"})"));
    auto info = readUntil(sctx, **viewer, "t", "info", seen);
    ASSERT_TRUE(info) << info.error().message() << "\nservice.log:\n" << slurp(configDir / "service.log");
    EXPECT_EQ(info->at("text"), "Strg+Alt+Entf konnte nicht gesendet werden: service could not send Ctrl+Alt+Del");
    std::printf("cad: the viewer got %s\n", boost::json::serialize(*info).c_str());
  }
  std::this_thread::sleep_for(3s);  // the time a crashed service took to go
  EXPECT_EQ(servicePids(), servicesBefore) << "the service process ended";
  std::string log = slurp(configDir / "service.log");
  std::printf("---- service.log ----\n%s", log.c_str());
  EXPECT_THAT(log, ::testing::ContainsRegex("service: sas: SendSAS: raised exception 0x80000100 at 0x[0-9a-f]+\n"));
  EXPECT_THAT(slurp(configDir / "helper.log"), HasSubstr(": Ctrl+Alt+Del: service could not send Ctrl+Alt+Del"));
  (void)(*viewer)->Close(1000, "done");
}

// Whatever happened to the service or the server before, a person with
// administrator rights can remove the agent: each case installs, changes one
// thing, and then uninstall removes the service, the files and the program
// folder (with --local where the server cannot be reached).
TEST_F(InstalledHost, UninstallFinishesWhateverHappenedBefore) {
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  // An origin where nobody listens any more.
  std::string deadOrigin;
  {
    auto dead = startServer();
    ASSERT_TRUE(dead);
    deadOrigin = dead->Origin();
  }
  struct Case {
    const char* name;
    std::function<void(const boost::json::object& cfg)> before;
    std::vector<std::vector<std::string>> runs;  // uninstall arguments, run in turn
    std::vector<int> statuses;
    std::string out, err;  // part of the last run's output; of the first run's error
    bool unregistered;     // the server saw the device's removal
    bool fromProgramFolder = false;  // uninstall runs the installed copy, which cannot delete itself
  };
  std::vector<Case> cases = {
      {"registered", [](const auto&) {}, {{}}, {0}, "Deinstallation abgeschlossen.", "", true},
      {"server forgot the device",
       [&](const boost::json::object& cfg) {
         ASSERT_TRUE(provision::Unregister(base::Context::Background(), server->Origin(),
                                           std::string(cfg.at("device_id").as_string()),
                                           std::string(cfg.at("token").as_string())));
       },
       {{}}, {0}, "Der Server kennt das Gerät", "", true},
      {"service already stopped",
       [&](const auto&) {
         std::string out = shell("wine sc stop Ambervolta");
         ASSERT_TRUE(eventually([] { return servicePids().empty(); })) << out;
       },
       {{}}, {0}, "Deinstallation abgeschlossen.", "", true},
      // As a crash would: the service process ends without telling the
      // service manager; the helper notices its service is gone.
      {"service process killed",
       [&](const auto&) {
         for (pid_t p : servicePids()) kill(p, SIGKILL);
         ASSERT_TRUE(eventually([] { return servicePids().empty(); }));
       },
       {{}}, {0}, "Deinstallation abgeschlossen.", "", true},
      {"started from the program folder", [](const auto&) {}, {{}}, {0},
       "Beim nächsten Neustart werden entfernt:\n  C:\\Program Files\\Ambervolta\\ambervolta-agent.exe\n"
       "  C:\\Program Files\\Ambervolta\nDeinstallation abgeschlossen.",
       "", true, true},
      {"no agent.json", [&](const auto&) { fs::remove(configDir / "agent.json"); }, {{}}, {0},
       "Deinstallation abgeschlossen.", "", false},
      {"server unreachable",
       [&](const boost::json::object& cfg) {
         boost::json::object moved = cfg;
         moved["server"] = deadOrigin;
         std::ofstream(configDir / "agent.json") << boost::json::serialize(moved);
       },
       {{}, {"--local"}}, {1, 0}, "bleibt beim Server eingetragen",
       "Der Server ist nicht erreichbar. Bitte Verbindung prüfen und Deinstallation erneut starten; mit "
       "\"uninstall --local\" wird der Agent nur auf diesem Computer entfernt",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err, out;
    auto hello = installHost(exe, *server);
    ASSERT_TRUE(hello) << hello.error().message();
    auto cfg = boost::json::parse(slurp(configDir / "agent.json")).as_object();
    std::string id(cfg["device_id"].as_string()), token(cfg["token"].as_string());
    c.before(cfg);
    size_t unregisters = server->Registrations().UnregisterTokens().size();
    for (size_t i = 0; i < c.runs.size(); i++) {
      std::vector<std::string> args = {"uninstall"};
      args.insert(args.end(), c.runs[i].begin(), c.runs[i].end());
      std::string runErr;
      EXPECT_EQ(agent(args, &runErr, &out, c.fromProgramFolder ? installedExe().string() : ""), c.statuses[i]) << runErr;
      if (i == 0 && !c.err.empty()) {
        EXPECT_THAT(runErr, HasSubstr(c.err));
      }
      if (i == 0 && c.statuses[0] != 0) {
        EXPECT_THAT(serviceKey(), HasSubstr("--mode=host")) << "a failed deregistration changes nothing";
      }
    }
    EXPECT_THAT(out, HasSubstr(c.out));
    EXPECT_THAT(serviceKey(), ::testing::Not(HasSubstr("--mode=host")));
    EXPECT_FALSE(fs::exists(configDir / "agent.json"));
    if (c.fromProgramFolder) {
      EXPECT_TRUE(fs::exists(installedExe())) << "the running copy stays until the restart";
      EXPECT_THAT(shell("wine reg query 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager' /v "
                        "PendingFileRenameOperations"),
                  HasSubstr("Ambervolta\\ambervolta-agent.exe"))
          << "its removal is scheduled";
      fs::remove_all(installedExe().parent_path());  // what the restart would do
    }
    EXPECT_FALSE(fs::exists(installedExe().parent_path()));
    EXPECT_EQ(server->Registrations().UnregisterTokens().size() - unregisters, c.unregistered ? 1u : 0u);
    EXPECT_FALSE(server->Registrations().Known(id, token) && c.unregistered);
    EXPECT_TRUE(eventually([] { return servicePids().empty() && helperPids().empty(); }))
        << "nothing of the agent runs on";
  }
  (void)net::TrustExtraRoots("");
}

TEST_F(InstalledHost, ProvisionedInstallerAndBrowserEnrollment) {
  const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
                           "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI";
  fs::path setup = fs::temp_directory_path() / ("av-setup-" + std::to_string(getpid()) + ".exe");
  Process make({PROVISION_TOOL, exe, setup.string(), "--server", server->Origin() + "/", "--key", "key-1",
                "--password-hash", hash});
  ASSERT_EQ(make.Wait(), 0) << make.Err();
  std::string err;
  ASSERT_EQ(agent({"install", "--provision", setup.string()}, &err), 0) << err;
  fs::remove(setup);
  EXPECT_EQ(boost::json::parse(slurp(configDir / "agent.json")).as_object()["server"], server->Origin().c_str());
  EXPECT_EQ(slurp(configDir / "host-password.hash"), hash);
  ASSERT_EQ(agent({"uninstall"}, &err), 0) << err;
  EXPECT_FALSE(fs::exists(configDir / "host-password.hash"));
  EXPECT_FALSE(fs::exists(configDir / "agent.json"));

  // Browser confirmation: the page opener hands off to a harmless browser,
  // the person's click is a request to the confirmation endpoint.
  int rc = -1;
  std::jthread installer([&] { rc = agent({"install", "--enroll", "--server", server->Origin()}); });
  std::string challenge;
  for (int i = 0; i < 300 && challenge.empty(); i++) {
    auto pending = server->Registrations().PendingChallenges();
    if (!pending.empty()) challenge = pending.front();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(challenge.size(), 43u);
  net::HTTPRequest click;
  click.url = server->Origin() + "/host-enrollment/confirm";
  click.headers = {{"Content-Type", "application/json"}};
  click.body = "{\"challenge\":\"" + challenge + "\"}";
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  auto res = net::Do(base::Context::Background(), click, net::HTTPOptions{});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  installer.join();
  EXPECT_EQ(rc, 0);
  auto cfg = boost::json::parse(slurp(configDir / "agent.json")).as_object();
  EXPECT_TRUE(server->Registrations().Known(std::string(cfg["device_id"].as_string()),
                                            std::string(cfg["token"].as_string())));
  EXPECT_THAT(serviceKey(), HasSubstr("--mode=host"));
}

TEST_F(InstalledHost, BadInputEndsInstallWithItsMessage) {
  fs::path tool = fs::path(PROVISION_TOOL);
  fs::path setup = fs::temp_directory_path() / ("av-setup-" + std::to_string(getpid()) + ".exe");
  Process make({tool.string(), exe, setup.string(), "--server", server->Origin(), "--key", "key-1"});
  ASSERT_EQ(make.Wait(), 0) << make.Err();
  fs::resize_file(setup, fs::file_size(setup) - 1);  // the trailer's last byte is lost
  struct Case {
    const char* name;
    std::string agentJSON;  // written before; empty: none
    std::vector<std::string> args;
    int startStatus;
    std::string want;
  } cases[] = {
      {"corrupt agent.json", "{\"server\":", {"install", "--key", "key-1", "--server", server->Origin()}, 0,
       "Fehler: vorhandene Geräteregistrierung: json: "},
      {"truncated trailer", "", {"install", "--provision", setup.string()}, 0,
       "Fehler: keine Mandantenzuordnung im Installer\n"},
      {"enrollment server error", "", {"install", "--enroll", "--server", server->Origin()}, 500,
       "Fehler: Host-Registrierung fehlgeschlagen (HTTP 500)\n"},
      {"no key", "", {"install", "--server", server->Origin()}, 0, "Fehler: Registrierungsschlüssel fehlt (--key)\n"},
      {"unknown key", "", {"install", "--key", "other", "--server", server->Origin()}, 0,
       "Fehler: registration failed: HTTP 403: {\"error\":\"unknown registration key\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(configDir);
    fs::remove(configDir / "agent.json");
    if (!c.agentJSON.empty()) std::ofstream(configDir / "agent.json") << c.agentJSON;
    server->Registrations().OverrideStart(c.startStatus, "oops");
    std::string err;
    EXPECT_EQ(agent(c.args, &err), 1);
    EXPECT_THAT(err, HasSubstr(c.want));
    if (c.agentJSON.empty()) {
      EXPECT_FALSE(fs::exists(configDir / "agent.json"));
    } else {
      EXPECT_EQ(slurp(configDir / "agent.json"), c.agentJSON);
    }
    for (const auto& e : fs::directory_iterator(configDir))
      EXPECT_NE(e.path().filename().string().rfind(".agent-", 0), 0u) << e.path();
    EXPECT_THAT(serviceKey(), ::testing::Not(HasSubstr("--mode=host"))) << "no service is installed";
  }
  server->Registrations().OverrideStart(0, "");
  EXPECT_EQ(server->Registrations().DeviceCount(), 0u);
  fs::remove(setup);
}

}  // namespace
