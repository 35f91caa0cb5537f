// The installed host's face under Wine: the real exe (a test build that
// carries the test's update key) installed against the dev server, its
// helper started by the service inside Wine's explorer desktop, which has a
// taskbar with a notification area. The person at the computer clicks the
// tray icon (xdotool), gets the settings window, asks for a quick-access
// number, which the dev server sends; checks for updates, which reaches the
// service through its pipe; and a technician's session shows the banner.
// Screenshots of each step go to $AV_UI_SHOTS (default: the temporary folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "devserver/devserver.h"
#include "net/websocket.h"
#include "wine_host.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace winehost;

const std::string kCerts = AV_TEST_CERTS;

// The explorer desktop's size, and the middle of the first (rightmost) icon of
// its notification area there.
constexpr const char* kDesktopSize = "1280x800";
constexpr int kTrayIconX = 1269, kTrayIconY = 790;

void screenshot(const std::string& name) {
  std::string dir = shotsDir();
  std::this_thread::sleep_for(500ms);  // the last paint
  shell("import -window root '" + dir + "/" + name + ".png'");
  std::printf("screenshot: %s/%s.png\n", dir.c_str(), name.c_str());
}

void clickAt(int x, int y, int button = 1) {
  shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click " +
        std::to_string(button));
}

// The wire form of a relay message, when it is JSON with member = value.
bool isMessage(const std::string& text, const std::string& member, const std::string& value) {
  return text.find("\"" + member + "\":\"" + value + "\"") != std::string::npos;
}

class HostFace : public ::testing::Test {
 protected:
  void SetUp() override {
    winBuild = env("AV_WIN_BUILD");
    if (winBuild.empty() || env("WINEPREFIX").empty()) GTEST_SKIP() << "run through tests/win/run-under-wine";
    probeExe = winBuild / "tests/win/win_hostface_probe.exe";
    fs::path build = winBuild / "src/cmd/ambervolta-agent-test-1_0_36.exe";
    ASSERT_TRUE(fs::exists(build) && fs::exists(probeExe)) << "build the Windows targets first";
    installDir = fs::path(env("WINEPREFIX")) / "drive_c" / "av-hostface";
    fs::create_directories(installDir);
    exe = installDir / "ambervolta-agent.exe";
    fs::copy_file(build, exe, fs::copy_options::overwrite_existing);
    configDir = winehost::configDir();
    server = startServer();
    ASSERT_TRUE(server);
    server->Registrations().AddKey("key-1");
    server->Releases().SetManifest(404, R"({"error":"no release"})");  // counted, unlike a path not served
    // Every window of the prefix, the service's helper's too, goes into one
    // explorer desktop with a taskbar. The desktop is made by the prefix's
    // first process, so the prefix ends first; TearDown ends it again so
    // that the other tests of the prefix run without it.
    shell("wineserver -k; wineserver -w");
    shell("wine reg add 'HKCU\\Software\\Wine\\Explorer' /v Desktop /d Default /f");
    shell(std::string("wine reg add 'HKCU\\Software\\Wine\\Explorer\\Desktops' /v Default /d ") + kDesktopSize + " /f");
    shell("wineserver -w");
    ASSERT_TRUE(preparePrefix(winBuild));
  }
  void TearDown() override {
    if (winBuild.empty()) return;
    shell("wine '" + exe.string() + "' uninstall");
    shell("wine reg delete 'HKCU\\Software\\Wine\\Explorer' /v Desktop /f");
    shell("wine reg delete 'HKCU\\Software\\Wine\\Explorer\\Desktops' /v Default /f");
    shell("wineserver -k; wineserver -w");
    std::error_code ec;
    fs::remove_all(configDir, ec);
    fs::remove_all(installDir, ec);
  }

  // The settings window's children in creation order (the table's order),
  // as the probe reads them: text and whether enabled. Empty: no window.
  struct Control {
    std::string text;
    bool enabled = false;
  };
  std::vector<Control> settings() {
    int rc = -1;
    std::string out = shell("wine '" + probeExe.string() + "' texts", &rc);
    std::vector<Control> controls;
    if (rc != 0) return controls;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      if (line.back() == '\r') line.pop_back();
      controls.push_back({line.substr(b + 1), line.substr(a + 1, b - a - 1) == "1"});
    }
    return controls;
  }
  std::string text(size_t index) {
    auto c = settings();
    return index < c.size() ? c[index].text : "<no settings window>";
  }

  // A person's click on the settings window's button with that command.
  void clickButton(int command) {
    int rc = -1;
    std::string at = shell("wine '" + probeExe.string() + "' centre " + std::to_string(command), &rc);
    ASSERT_EQ(rc, 0) << "no button " << command << ": " << at;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "%d %d", &x, &y), 2) << at;
    clickAt(x, y);
  }

  std::string logs() {
    return "\nservice.log:\n" + slurp(configDir / "service.log") + "\nhelper.log:\n" + slurp(configDir / "helper.log");
  }

  fs::path winBuild, probeExe, installDir, exe, configDir;
  std::unique_ptr<devserver::Server> server;
};

TEST_F(HostFace, TrayIconSettingsWindowNumberUpdateAndBanner) {
  int rc = -1;
  auto hello = installHost(exe, *server);
  ASSERT_TRUE(hello) << hello.error().message() << logs();

  std::string device(boost::json::parse(*hello).as_object()["device_id"].as_string());
  // The icon in the taskbar's notification area: a click opens the window.
  // The helper adds its icon within 5 seconds of the notification area being
  // there, so the first clicks may find none.
  bool opened = eventually([&] {
    clickAt(kTrayIconX, kTrayIconY);
    return !settings().empty();
  });
  if (!opened) screenshot("hostface_no_settings");
  ASSERT_TRUE(opened) << "a click on the tray icon must open the settings window" << logs();
  auto c = settings();
  ASSERT_EQ(c.size(), 24u);
  EXPECT_EQ(c[0].text, "Ambervolta Host");
  EXPECT_EQ(c[23].text, "Geräte-ID: " + device) << "the device id, for the person to read out";
  EXPECT_EQ(c[3].text, "Mit dem Server verbunden.") << "the helper's status line";
  EXPECT_EQ(c[14].text, "Nummer anzeigen");
  std::printf("update line: %s | %s\n", c[16].text.c_str(), c[17].text.c_str());
  EXPECT_TRUE(c[14].enabled && c[18].enabled);
  screenshot("hostface_settings");
  // Resting on the icon shows its tooltip, with the device id.
  shell("xdotool mousemove 100 100 sleep 0.5 mousemove " + std::to_string(kTrayIconX) + " " +
        std::to_string(kTrayIconY) + " sleep 2");
  screenshot("hostface_tray_tooltip");

  // "Nummer anzeigen": the request goes to the dev server, its number comes
  // back and shows in three groups with its end.
  clickButton(105);
  ASSERT_TRUE(eventually([&] { return !server->LastCode().first.empty(); })) << "no code request" << logs();
  std::string code = server->LastCode().first;
  ASSERT_EQ(code.size(), 9u);
  std::string grouped = code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6);
  EXPECT_TRUE(eventually([&] { return text(12) == grouped; })) << text(12);
  c = settings();
  ASSERT_EQ(c.size(), 24u);
  EXPECT_THAT(c[13].text, StartsWith("gültig bis "));
  EXPECT_THAT(c[13].text, ::testing::EndsWith(" Uhr"));
  EXPECT_EQ(c[14].text, "Nummer beenden");
  screenshot("hostface_settings_number");

  // "Jetzt aktualisieren": the service gets the check through its pipe and
  // asks the dev server for the latest release.
  int before = server->Releases().Requests("/api/agent/latest");
  clickButton(103);
  EXPECT_TRUE(eventually([&] {
    return slurp(configDir / "service.log").find("update: manual check requested") != std::string::npos;
  })) << logs();
  EXPECT_TRUE(eventually([&] { return server->Releases().Requests("/api/agent/latest") > before; }));
  EXPECT_EQ(text(22), "") << "no failure line";

  // A technician's session with the number: the person agrees on screen and
  // the banner names the technician; the settings window says so too.
  // "Schließen" first, so that only the consent box takes the clicks below.
  clickButton(2);
  EXPECT_TRUE(eventually([&] { return settings().empty(); })) << "\"Schließen\" must close the window";
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  auto [sctx, scancel] = base::WithTimeout(base::Context::Background(), 200s);
  net::WebSocketPtr viewer;
  // The consent box: the person clicks into it and answers "y". Under Wine
  // the box is not among the top-level windows that the probe can find, so
  // the click goes to the middle of the screen, where the box is centred,
  // and is repeated every second until the session is agreed. Should Wine's
  // explorer desktop give the box no keyboard focus (seen while the settings
  // window was open below it), the box ends as refused when its time is up
  // and the technician asks a second time.
  for (int attempt = 1; attempt <= 2 && !viewer; attempt++) {
    auto dialed = net::Dial(sctx, "wss://" + server->Origin().substr(8) + "/ws/viewer?code=" + code +
                                      "&technician=Tom&consent=1",
                            {});
    ASSERT_TRUE(dialed) << dialed.error().message();
    bool joined = false;
    while (!joined) {
      auto m = (*dialed)->Read(sctx);
      ASSERT_TRUE(m) << m.error().message();
      joined = !m->binary && isMessage(m->data, "relay", "joined");
    }
    std::this_thread::sleep_for(1s);
    screenshot("hostface_consent");
    std::jthread person([](std::stop_token stop) {
      while (!stop.stop_requested()) {
        clickAt(640, 395);
        shell("xdotool key y");
        std::this_thread::sleep_for(1s);
      }
    });
    for (;;) {
      auto m = (*dialed)->Read(sctx);
      if (!m) {
        std::printf("session attempt %d: %s\n", attempt, m.error().message().c_str());
        break;
      }
      if (!m->binary && isMessage(m->data, "t", "hello")) {
        viewer = std::move(*dialed);
        break;
      }
    }
  }
  ASSERT_TRUE(viewer) << "the session was not agreed" << logs();
  std::string banner;
  EXPECT_TRUE(eventually([&] { return banner = shell("wine '" + probeExe.string() + "' banner", &rc), rc == 0; }))
      << "no banner" << logs();
  long left = 0, top = 0, right = 0, bottom = 0;
  unsigned long exStyle = 0;
  ASSERT_EQ(std::sscanf(banner.c_str(), "%ld %ld %ld %ld %lx", &left, &top, &right, &bottom, &exStyle), 5) << banner;
  EXPECT_EQ(top, 0) << "the banner hangs from the top edge";
  EXPECT_EQ(left + right, 1280) << "centred on the screen";
  EXPECT_EQ(exStyle & 0x08000088, 0x08000088u) << "topmost, tool window, not activated";
  clickAt(kTrayIconX, kTrayIconY);
  EXPECT_TRUE(eventually([&] { return text(3) == "Fernwartung aktiv – Tom"; })) << text(3);
  screenshot("hostface_banner_session");
  (void)viewer->Close(1000, "done");

  // The menu of the icon, for the screenshot; Escape closes it.
  clickAt(kTrayIconX, kTrayIconY, 3);
  screenshot("hostface_tray_menu");
  shell("xdotool key Escape");
}

}  // namespace
