// The host's tray tooltip and menu and the texts of its settings window.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/host_ui.h"

namespace {

using platform::HostView;
using platform::MenuItem;

TEST(HostTrayTip, FirstLineSummaryAndCut) {
  struct Case {
    const char* name;
    std::string status;
    bool sessions;
    std::string summary;
    std::string want;
  } cases[] = {
      {"status", "Verbunden", false, "", "Ambervolta Host – Verbunden"},
      {"session wins over the status", "Verbunden", true, "", "Ambervolta Host – Fernwartung aktiv"},
      {"no status", "", false, "", "Ambervolta Host"},
      {"summary on a second line", "Verbunden", false, "Aktuell (1.0.36)", "Ambervolta Host – Verbunden\nAktuell (1.0.36)"},
      {"NUL ends each text", std::string("Verbunden\0geheim", 16), false, std::string("Neu\0x", 5),
       "Ambervolta Host – Verbunden\nNeu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::Narrow16(platform::hostTrayTip(c.status, c.sessions, c.summary)), c.want);
  }

  // The device id on a line of its own, before the summary; a long status
  // gives way so that the id and the summary stay whole.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(base::Narrow16(platform::hostTrayTip("Verbunden", false, "Aktuell", id)),
            "Ambervolta Host – Verbunden\nGeräte-ID: " + id + "\nAktuell");
  EXPECT_EQ(base::Narrow16(platform::hostTrayTip("", false, "", std::string("dev-1\0x", 7))),
            "Ambervolta Host\nGeräte-ID: dev-1");
  auto withID = base::Narrow16(platform::hostTrayTip(std::string(200, 'x'), false, "Aktuell (1.0.36)", id));
  EXPECT_EQ(base::Widen16(withID).size(), 127u);
  EXPECT_TRUE(withID.ends_with("\nGeräte-ID: " + id + "\nAktuell (1.0.36)")) << withID;
  EXPECT_TRUE(withID.starts_with("Ambervolta Host – xxx")) << withID;

  // 200 characters of status: 127 units are kept.
  auto tip = platform::hostTrayTip(std::string(200, 'x'), false, "");
  EXPECT_EQ(tip.size(), 127u);
  // "Ambervolta Host – " is 18 units; 108 more put an emoji's first half at unit 127.
  std::string status = std::string(108, 'y') + "\xF0\x9F\x98\x80" + "zz";
  tip = platform::hostTrayTip(status, false, "");
  ASSERT_EQ(tip.size(), 126u) << "a lone first half of a surrogate pair must go";
  EXPECT_EQ(tip.back(), u'y');
  // One character fewer: the whole pair fits.
  tip = platform::hostTrayTip(status.substr(1), false, "");
  ASSERT_EQ(tip.size(), 127u);
  EXPECT_EQ(tip[125], 0xD83D);
  EXPECT_EQ(tip[126], 0xDE00);
}

HostView allActions() {
  HostView v;
  v.configurePassword = v.configureAccess = v.openWebsite = v.checkUpdate = v.requestCode = v.linkTenant = true;
  return v;
}

TEST(TrayMenu, ItemsInOrderWithTheirStates) {
  HostView v = allActions();
  v.updateSummary = "Update verfügbar";
  v.updateDetail = "Version 2.0 & mehr";
  std::vector<MenuItem> want = {
      {3, "Einstellungen öffnen", false},
      {2, "Update verfügbar", true},
      {2, "Version 2.0 && mehr", true},
      {4, "Jetzt aktualisieren", false},
      {0, "", false},
      {1, "Host-Kennwort setzen / ändern", false},
      {5, "Mit weiterem Mandanten verbinden …", false},
      {6, "Nummer für Schnellzugriff anzeigen", false},
  };
  EXPECT_EQ(platform::trayMenuItems(v), want);

  // A running action, a running link, an active number.
  v.actionRunning = v.linkActive = v.codeActive = true;
  auto items = platform::trayMenuItems(v);
  EXPECT_TRUE(items[3].grayed);
  EXPECT_TRUE(items[6].grayed);
  EXPECT_EQ(items[7], (MenuItem{6, "Schnellzugriff-Nummer beenden", true}));

  // A requested number not yet received disables item 6 on its own.
  HostView pending = allActions();
  pending.codePending = true;
  EXPECT_TRUE(platform::trayMenuItems(pending).back().grayed);

  // Without actions and update texts: the settings item alone, no separator.
  EXPECT_EQ(platform::trayMenuItems(HostView{}), (std::vector<MenuItem>{{3, "Einstellungen öffnen", false}}));
}

TEST(HostSettings, LayoutAtEveryDpi) {
  struct Case {
    int dpi;
    platform::Size client;
    platform::Rect close, error, firstCard;
  } cases[] = {
      {96, {480, 600}, {360, 524, 460, 552}, {20, 560, 460, 594}, {20, 84, 460, 158}},
      {120, {600, 750}, {450, 655, 575, 690}, {25, 700, 575, 742}, {25, 105, 575, 197}},
      {144, {720, 900}, {540, 786, 690, 828}, {30, 840, 690, 891}, {30, 126, 690, 237}},
      {192, {960, 1200}, {720, 1048, 920, 1104}, {40, 1120, 920, 1188}, {40, 168, 920, 316}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(platform::hostSettingsClientSize(c.dpi), c.client);
    EXPECT_EQ(platform::settingsControlRect(21, c.dpi), c.close);
    EXPECT_EQ(platform::settingsControlRect(22, c.dpi), c.error);
    EXPECT_EQ(platform::settingsCards(c.dpi)[0], c.firstCard);
    // Every control inside the client area.
    for (int i = 0; i < platform::kSettingsControls; i++) {
      auto r = platform::settingsControlRect(i, c.dpi);
      EXPECT_GE(r.left, 0) << i;
      EXPECT_LE(r.right, c.client.width) << i;
      EXPECT_LE(r.bottom, c.client.height) << i;
    }
  }
}

TEST(HostSettings, TextsOfEachState) {
  HostView v = allActions();
  auto t = platform::hostSettingsTexts(v);
  EXPECT_EQ(t.connection, "Verbindungsstatus wird ermittelt …");
  EXPECT_EQ(t.deviceID, "Geräte-ID: noch nicht registriert");
  HostView withID = v;
  withID.deviceID = "dev-17";
  EXPECT_EQ(platform::hostSettingsTexts(withID).deviceID, "Geräte-ID: dev-17");
  EXPECT_EQ(t.link, "Diesen PC zusätzlich in der Geräteliste eines anderen Mandanten anzeigen.");
  EXPECT_FALSE(t.numberVisible);
  EXPECT_EQ(t.numberHint,
            "Einmalige Nummer für einen Techniker, 15 Minuten gültig. Jede Verbindung wird hier bestätigt.");
  EXPECT_EQ(t.numberButton, "Nummer anzeigen");
  EXPECT_EQ(t.updateSummary, "Update-Status wird ermittelt …");
  EXPECT_TRUE(t.passwordEnabled && t.accessEnabled && t.websiteEnabled && t.updateEnabled && t.linkEnabled &&
              t.codeEnabled);

  v.status = "Verbunden";
  v.codePending = true;
  t = platform::hostSettingsTexts(v);
  EXPECT_EQ(t.connection, "Verbunden");
  EXPECT_EQ(t.numberHint, "Nummer wird angefordert …");
  EXPECT_FALSE(t.codeEnabled) << "one request at a time";
  EXPECT_TRUE(t.passwordEnabled);

  v.codePending = false;
  v.codeActive = true;
  v.code = "123456789";
  v.expiryHour = 9;
  v.expiryMinute = 5;
  v.sessions = 2;
  v.technician = "Anna Berg";
  t = platform::hostSettingsTexts(v);
  EXPECT_EQ(t.connection, "Fernwartung aktiv – 2 Verbindungen");
  EXPECT_TRUE(t.numberVisible);
  EXPECT_EQ(t.number, "123 456 789");
  EXPECT_EQ(t.numberHint, "gültig bis 09:05 Uhr");
  EXPECT_EQ(t.numberHintY, 388);
  EXPECT_EQ(t.numberHintHeight, 18);
  EXPECT_EQ(t.numberButton, "Nummer beenden");

  // A running action disables the action buttons, not the tenant link; a running link only its own.
  v.actionRunning = true;
  t = platform::hostSettingsTexts(v);
  EXPECT_FALSE(t.passwordEnabled || t.accessEnabled || t.websiteEnabled || t.updateEnabled || t.codeEnabled);
  EXPECT_TRUE(t.linkEnabled);
  v.actionRunning = false;
  v.linkActive = true;
  t = platform::hostSettingsTexts(v);
  EXPECT_FALSE(t.linkEnabled);
  EXPECT_TRUE(t.passwordEnabled);

  // Absent actions stay disabled.
  t = platform::hostSettingsTexts(HostView{});
  EXPECT_FALSE(t.passwordEnabled || t.accessEnabled || t.websiteEnabled || t.updateEnabled || t.codeEnabled ||
               t.linkEnabled);
}

TEST(HostSettings, FailureAndLinkTexts) {
  EXPECT_EQ(platform::actionFailureText(platform::kCmdWebsite, false, "portal.example"),
            "portal.example konnte nicht geöffnet werden.");
  EXPECT_EQ(platform::actionFailureText(platform::kCmdCode, true, ""),
            "Die Nummer für den Schnellzugriff konnte nicht angefordert werden.");
  EXPECT_EQ(platform::actionFailureText(platform::kCmdCode, false, ""), "Die Nummer konnte nicht beendet werden.");
  EXPECT_EQ(platform::linkDoneText("Muster GmbH"), "Mit Mandant „Muster GmbH“ verbunden. Weitere Mandanten möglich.");
  EXPECT_EQ(platform::linkFailedText("abgelehnt"), "Mandantenverbindung nicht bestätigt: abgelehnt");
}

}  // namespace
