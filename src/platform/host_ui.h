// What the host's tray icon and settings window show, free of any window
// system so that both builds test it: the tooltip, the menu's items, the
// settings window's controls and the texts and button states of each state.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_layout.h"

namespace platform {

// "Ambervolta Host – <first line>", "Geräte-ID: <id>" on a line of its own
// when the device id is known, and the update summary on the last line, at
// most 127 UTF-16 units, never ending inside a surrogate pair. The first line
// is "Fernwartung aktiv" while sessions run, else the status; the texts end
// at their first NUL. A long first line is cut first, so the device id stays
// whole for the person reading it out.
std::u16string hostTrayTip(std::string_view status, bool sessionsActive, std::string_view updateSummary,
                           std::string_view deviceID = {});

// "Geräte-ID: <id>", or "" without an id.
std::string deviceIDText(std::string_view deviceID);

// A menu text shows "&" as itself, not as a mnemonic mark.
std::string menuText(std::string_view s);

// What the host's windows know, gathered on the UI thread.
struct HostView {
  std::string status;
  std::string deviceID;
  size_t sessions = 0;
  std::string technician;  // of the only session, when there is one
  std::string updateSummary, updateDetail;
  std::string linkStatus;
  std::string settingsError;
  std::string code;
  int expiryHour = 0, expiryMinute = 0;  // local time of the number's end
  bool codeActive = false, codePending = false;
  bool actionRunning = false, linkActive = false;
  // Which host actions exist.
  bool configurePassword = false, configureAccess = false, openWebsite = false, checkUpdate = false,
       requestCode = false, linkTenant = false;
};

// Tray menu commands.
enum TrayCommand : int {
  kTrayPassword = 1,
  kTrayUpdateInfo = 2,
  kTraySettings = 3,
  kTrayUpdateNow = 4,
  kTrayLink = 5,
  kTrayCode = 6,
};

struct MenuItem {
  int id = 0;  // 0: separator
  std::string text;
  bool grayed = false;
  bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> trayMenuItems(const HostView& v);

// The settings window: 480 × 600 client pixels at 96 DPI, 24 controls.
inline constexpr Size kHostSettingsClient96{480, 600};
Size hostSettingsClientSize(int dpi);

// Host action commands of the settings window's buttons ("Schließen" is 2).
enum SettingsCommand : int {
  kCmdPassword = 101,
  kCmdWebsite = 102,
  kCmdUpdate = 103,
  kCmdLink = 104,
  kCmdCode = 105,
  kCmdAccess = 106,
};

struct SettingsControl {
  const char* text;  // initial text; nullptr: filled in by the window
  int x, y, width, height;
  int font;     // index into the window's five fonts
  int command;  // 0: a static text
};
inline constexpr int kSettingsControls = 24;
extern const std::array<SettingsControl, kSettingsControls> kSettingsTable;

// Index of the control, in pixels at dpi.
Rect settingsControlRect(int index, int dpi);

// The five white cards, top to bottom, at dpi.
std::array<Rect, 5> settingsCards(int dpi);

// Texts, visibility and button states of the settings window for a state.
struct SettingsTexts {
  std::string connection;   // control 3
  std::string deviceID;     // control 23
  std::string link;         // control 8
  std::string number;       // control 12
  bool numberVisible = false;
  std::string numberHint;   // control 13
  int numberHintY = 366, numberHintHeight = 32;  // at 96 DPI
  std::string numberButton;  // control 14
  std::string updateSummary, updateDetail;  // controls 16 and 17
  std::string error;         // control 22
  bool passwordEnabled = false, accessEnabled = false, websiteEnabled = false, updateEnabled = false,
       linkEnabled = false, codeEnabled = false;
};
SettingsTexts hostSettingsTexts(const HostView& v);

// The failure text shown when a host action fails; portal names the host portal.
std::string actionFailureText(int command, bool requesting, std::string_view portal);

// Texts of the tenant link's end.
std::string linkDoneText(std::string_view tenant);
std::string linkFailedText(std::string_view error);

inline constexpr std::string_view kSettingsTitle = "Ambervolta Host – Einstellungen";
inline constexpr std::string_view kNoNumberReceived = "Keine Nummer erhalten. Ist der Host mit dem Server verbunden?";
inline constexpr std::string_view kLinkStarting = "Anfrage wird erstellt …";
inline constexpr std::string_view kSearchingUpdates = "Suche nach Updates …";

}  // namespace platform
