// set-host-password and configure-host-access in the real exe under Wine,
// driven on the X display with xdotool like a person would, against the dev
// server on loopback. Wine reports every process as elevated, so the dialogs
// open without the raised start (that step is tested with the system
// replaced, in tests/unit/cmd_hostsettings_test.cpp). Screenshots of each
// step go to $AV_UI_SHOTS (default: the temporary folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <thread>

#include "config/config.h"
#include "devserver/devserver.h"
#include "process.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace fs = std::filesystem;
using namespace winehost;

bool windowGone(const std::string& pattern) {
  for (int i = 0; i < 100; i++) {
    if (shell("xdotool search --name '" + pattern + "' 2>/dev/null").empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Keys to the window that has the focus, after giving it to window.
void keys(const std::string& window, const std::string& xdotoolArgs) {
  shell("xdotool windowfocus " + window + " 2>/dev/null; sleep 0.2; xdotool " + xdotoolArgs);
  std::this_thread::sleep_for(300ms);
}

void typeText(const std::string& window, const std::string& text) {
  keys(window, "type --delay 2 '" + text + "'");
}

// A left click at a point of the window's client area (the test display has
// no window manager, so the X window is the client area).
struct At {
  int x, y;
};
void click(const std::string& window, At at) {
  shell("xdotool mousemove --window " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y) +
        " click 1");
  std::this_thread::sleep_for(300ms);
}
// The middles of the host access dialog's buttons at 96 DPI.
constexpr At kRevoke{302 + 88, 190 + 17};
constexpr At kToggle{322 + 78, 236 + 17};

void screenshot(const std::string& window, const std::string& name) {
  std::string dir = shotsDir();
  std::this_thread::sleep_for(300ms);  // the last paint
  shell("import -window " + window + " " + dir + "/" + name + ".png 2>/dev/null");
}

// The exit status once the process has ended, waiting up to 30 seconds; -2
// while it still runs (a dialog that did not close), so that a test fails
// instead of hanging.
int exitStatus(Process& p) {
  for (int i = 0; i < 300 && p.Running(); i++) std::this_thread::sleep_for(100ms);
  return p.Running() ? -2 : p.Wait();
}

class HostSettingsExe : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = env("AV_AGENT_EXE");
    if (exe.empty() || env("WINEPREFIX").empty()) GTEST_SKIP() << "run through tests/win/run-under-wine";
    ASSERT_GE(sodium_init(), 0);
    fs::path winBuild = fs::path(exe).parent_path().parent_path().parent_path();
    configDir = winehost::configDir();
    fs::create_directories(configDir);
    devserver::Options o;
    o.devices = {{"dev-w", "tok-w"}};
    server = startServer(o);
    ASSERT_TRUE(server);
    // The test authority goes into the prefix's root store once; it stays there.
    static const bool trusted = trustTestAuthority(winBuild);
    ASSERT_TRUE(trusted) << "win_trust_root failed";
    ASSERT_TRUE(config::SaveConfig((configDir / "agent.json").string(), {server->Origin(), "dev-w", "tok-w"}));
  }
  void TearDown() override {
    if (dpiChanged) shell("wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1");
    std::error_code ec;
    if (!configDir.empty()) fs::remove_all(configDir, ec);
  }

  std::string hashFile() const {
    auto h = config::readWholeFile((configDir / "host-password.hash").string());
    return h ? *h : "";
  }
  bool verifies(const std::string& password) const {
    std::string h = hashFile();
    return !h.empty() && crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
  }

  std::string exe;
  fs::path configDir;
  bool dpiChanged = false;  // the prefix's DPI goes back to 96 afterwards
  std::unique_ptr<devserver::Server> server;
};

TEST_F(HostSettingsExe, PasswordDialogRefusesThenStores) {
  Process p({"wine", exe, "set-host-password"});
  std::string w = waitWindow("^Ambervolta Host-Kennwort$");
  ASSERT_FALSE(w.empty()) << "no password dialog; stderr: " << p.Err();
  screenshot(w, "host_password_empty");

  // A repetition that differs: refused, both fields emptied, nothing stored.
  typeText(w, "richtiges Kennwort");
  keys(w, "key Tab");
  typeText(w, "anderes Kennwort!");
  keys(w, "key Return");
  screenshot(w, "host_password_refused");
  EXPECT_TRUE(hashFile().empty());
  EXPECT_TRUE(p.Running());

  // The focus is back in the first field and both are empty: typed again, stored.
  typeText(w, "richtiges Kennwort");
  keys(w, "key Tab");
  typeText(w, "richtiges Kennwort");
  keys(w, "key Return");
  screenshot(w, "host_password_stored");
  for (int i = 0; i < 50 && hashFile().empty(); i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(verifies("richtiges Kennwort")) << hashFile();
  EXPECT_FALSE(verifies("anderes Kennwort!"));

  // "Schließen" now has the focus and ends the command quietly.
  keys(w, "key Return");
  EXPECT_EQ(exitStatus(p), 0) << p.Err();
}

TEST_F(HostSettingsExe, PasswordFieldsKeepAtMost512Characters) {
  ASSERT_TRUE(config::savePrivateFile((configDir / "host-password.hash").string(), "old"));
  Process p({"wine", exe, "set-host-password", "--elevated"});
  std::string w = waitWindow("^Ambervolta Host-Kennwort$");
  ASSERT_FALSE(w.empty()) << "no password dialog; stderr: " << p.Err();
  screenshot(w, "host_password_change");  // the heading for an existing password
  const std::string typed(600, 'k');
  typeText(w, typed);
  keys(w, "key Tab");
  typeText(w, typed);
  keys(w, "key Return");
  for (int i = 0; i < 50 && hashFile() == "old"; i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(verifies(std::string(512, 'k'))) << hashFile();
  EXPECT_FALSE(verifies(typed));
  keys(w, "key Return");
  EXPECT_EQ(exitStatus(p), 0) << p.Err();
}

TEST_F(HostSettingsExe, PasswordDialogClosedWithoutSavingEndsQuietly) {
  Process p({"wine", exe, "set-host-password"});
  std::string w = waitWindow("^Ambervolta Host-Kennwort$");
  ASSERT_FALSE(w.empty()) << "no password dialog; stderr: " << p.Err();
  typeText(w, "nie gespeichert 1");
  keys(w, "key Escape");
  EXPECT_EQ(exitStatus(p), 0) << p.Err();
  EXPECT_TRUE(hashFile().empty());
}

TEST_F(HostSettingsExe, AccessDialogRevokesAfterConfirmationAndReloads) {
  auto& rules = server->HostAccessRules();
  rules.SetAccess("dev-w", {{"Alpha AG", "Beta GmbH"}, false});
  Process p({"wine", exe, "configure-host-access"});
  std::string w = waitWindow("^Ambervolta Host");
  ASSERT_FALSE(w.empty()) << "no host access dialog; stderr: " << p.Err();
  for (int i = 0; i < 100 && rules.Reads() < 1; i++) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(rules.Reads(), 1);
  screenshot(w, "host_access_list");

  // The first tenant is clicked, Down selects the second; then the revoke button.
  click(w, {100, 62});
  keys(w, "key Down");
  click(w, kRevoke);
  std::string box = waitWindow("^Host-Freigaben$");
  ASSERT_FALSE(box.empty()) << "no confirmation";
  screenshot(box, "host_access_confirm");
  keys(box, "key n");
  ASSERT_TRUE(windowGone("^Host-Freigaben$"));
  EXPECT_TRUE(rules.Changes().empty());  // declined: nothing sent

  click(w, kRevoke);
  box = waitWindow("^Host-Freigaben$");
  ASSERT_FALSE(box.empty()) << "no confirmation";
  keys(box, "key y");
  for (int i = 0; i < 100 && rules.Reads() < 2; i++) std::this_thread::sleep_for(100ms);
  EXPECT_THAT(rules.Changes(), ElementsAre(R"({"remove_tenant":"Beta GmbH"})"));
  EXPECT_EQ(rules.Reads(), 2);
  EXPECT_THAT(rules.Access("dev-w").Tenants, ElementsAre("Alpha AG"));
  screenshot(w, "host_access_revoked");

  // Direct access on asks first; off does not.
  click(w, kToggle);
  box = waitWindow("^Host-Freigaben$");
  ASSERT_FALSE(box.empty()) << "no confirmation";
  screenshot(box, "host_access_confirm_direct");
  keys(box, "key y");
  for (int i = 0; i < 100 && rules.Reads() < 3; i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rules.Access("dev-w").Direct);
  screenshot(w, "host_access_direct_on");
  click(w, kToggle);
  for (int i = 0; i < 100 && rules.Reads() < 4; i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shell("xdotool search --name '^Host-Freigaben$' 2>/dev/null").empty());
  EXPECT_THAT(rules.Changes(),
              ElementsAre(R"({"remove_tenant":"Beta GmbH"})", R"({"direct":true})", R"({"direct":false})"));

  keys(w, "key Escape");
  EXPECT_EQ(exitStatus(p), 0) << p.Err();
}

TEST_F(HostSettingsExe, AccessDialogShowsAFailedLoad) {
  server->HostAccessRules().Override("/api/agent/access/", 404, "");
  Process p({"wine", exe, "configure-host-access", "--elevated"});
  std::string w = waitWindow("^Ambervolta Host");
  ASSERT_FALSE(w.empty()) << "no host access dialog; stderr: " << p.Err();
  std::this_thread::sleep_for(1s);
  screenshot(w, "host_access_failed");
  EXPECT_TRUE(p.Running());  // the failure is shown in the window, which stays
  keys(w, "key Escape");
  EXPECT_EQ(exitStatus(p), 0) << p.Err();
}

// The client areas follow the system DPI (Wine's "LogPixels"); without a
// window manager the X window is the client area.
TEST_F(HostSettingsExe, DialogsScaleWithTheSystemDpi) {
  struct Case {
    int dpi;
    const char* command;
    const char* title;
    const char* size;
    const char* shot;
  } cases[] = {
      {144, "set-host-password", "^Ambervolta Host-Kennwort$", "690x495", "host_password_144dpi"},
      {144, "configure-host-access", "^Ambervolta Host", "750x657", "host_access_144dpi"},
      {96, "set-host-password", "^Ambervolta Host-Kennwort$", "460x330", ""},
  };
  dpiChanged = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(c.dpi));
    shell("wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " + std::to_string(c.dpi) +
          " /f >/dev/null 2>&1");
    Process p({"wine", exe, c.command});
    std::string w = waitWindow(c.title);
    ASSERT_FALSE(w.empty()) << "no dialog; stderr: " << p.Err();
    EXPECT_THAT(shell("xdotool getwindowgeometry " + w), ::testing::HasSubstr(std::string("Geometry: ") + c.size));
    if (*c.shot) screenshot(w, c.shot);
    keys(w, "key Escape");
    EXPECT_EQ(exitStatus(p), 0) << p.Err();
  }
}

TEST_F(HostSettingsExe, WithoutRegistrationAMessageBoxAndStatusOne) {
  fs::remove(configDir / "agent.json");
  Process p({"wine", exe, "set-host-password"});
  std::string box = waitWindow("^Ambervolta Host-Kennwort$");
  ASSERT_FALSE(box.empty()) << "no message box; stderr: " << p.Err();
  screenshot(box, "host_password_unregistered");
  keys(box, "key Return");
  EXPECT_EQ(exitStatus(p), 1);
  EXPECT_THAT(p.Err(), ::testing::HasSubstr("zuerst muss der Ambervolta Host installiert und registriert sein: "));
}

}  // namespace
