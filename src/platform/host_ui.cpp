#include "platform/host_ui.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace platform {

namespace {

std::string_view beforeNul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string hourMinute(int hour, int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

}  // namespace

std::string deviceIDText(std::string_view deviceID) {
  std::string_view id = beforeNul(deviceID);
  return id.empty() ? "" : "Geräte-ID: " + std::string(id);
}

std::u16string hostTrayTip(std::string_view status, bool sessionsActive, std::string_view updateSummary,
                           std::string_view deviceID) {
  constexpr size_t kMax = 127;
  auto cut = [](std::u16string& w, size_t n) {
    if (w.size() <= n) return;
    w.resize(n);
    if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
  };
  std::string_view first = sessionsActive ? std::string_view("Fernwartung aktiv") : beforeNul(status);
  std::string head = "Ambervolta Host";
  if (!first.empty()) {
    head += " – ";
    head += first;
  }
  std::string tail;
  for (const std::string& line : {deviceIDText(deviceID), std::string(beforeNul(updateSummary))}) {
    if (line.empty()) continue;
    tail += '\n';
    tail += line;
  }
  std::u16string w = base::Widen16(head), rest = base::Widen16(tail);
  // The first line gives way to the lines after it, but not below the name.
  const size_t name = base::Widen16("Ambervolta Host").size();
  if (w.size() + rest.size() > kMax) cut(w, std::max(name, kMax > rest.size() ? kMax - rest.size() : 0));
  w += rest;
  cut(w, kMax);
  return w;
}

std::string menuText(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::vector<MenuItem> trayMenuItems(const HostView& v) {
  std::vector<MenuItem> items;
  items.push_back({kTraySettings, "Einstellungen öffnen", false});
  if (!v.updateSummary.empty()) items.push_back({kTrayUpdateInfo, menuText(v.updateSummary), true});
  if (!v.updateDetail.empty()) items.push_back({kTrayUpdateInfo, menuText(v.updateDetail), true});
  if (v.checkUpdate) items.push_back({kTrayUpdateNow, "Jetzt aktualisieren", v.actionRunning});
  if (!v.updateSummary.empty() || v.checkUpdate) items.push_back({0, "", false});
  if (v.configurePassword) items.push_back({kTrayPassword, "Host-Kennwort setzen / ändern", false});
  if (v.linkTenant) items.push_back({kTrayLink, "Mit weiterem Mandanten verbinden …", v.linkActive});
  if (v.requestCode)
    items.push_back({kTrayCode, v.codeActive ? "Schnellzugriff-Nummer beenden" : "Nummer für Schnellzugriff anzeigen",
                     v.actionRunning || v.codePending});
  return items;
}

Size hostSettingsClientSize(int dpi) {
  return {scaleDpi(kHostSettingsClient96.width, dpi), scaleDpi(kHostSettingsClient96.height, dpi)};
}

const std::array<SettingsControl, kSettingsControls> kSettingsTable = {{
    {"Ambervolta Host", 72, 14, 380, 24, 0, 0},
    {"Einstellungen", 72, 40, 380, 18, 3, 0},
    {"Verbindung", 36, 92, 260, 18, 1, 0},
    {nullptr, 36, 112, 408, 18, 2, 0},
    {"Host-Kennwort", 36, 180, 260, 18, 1, 0},
    {"Schützt den Zugriff über die Geräteliste.", 36, 200, 260, 18, 3, 0},
    {"Kennwort ändern …", 294, 183, 150, 28, 2, kCmdPassword},
    {"Weitere Mandanten", 36, 248, 260, 18, 1, 0},
    {nullptr, 36, 268, 250, 46, 3, 0},
    {"Mandant verbinden …", 294, 248, 150, 28, 2, kCmdLink},
    {"Freigaben verwalten …", 294, 282, 150, 28, 2, kCmdAccess},
    {"Schnellzugriff per Nummer", 36, 346, 260, 18, 1, 0},
    {nullptr, 36, 366, 250, 22, 4, 0},
    {nullptr, 36, 366, 250, 32, 3, 0},
    {"Nummer anzeigen", 294, 352, 150, 28, 2, kCmdCode},
    {"Updates", 36, 430, 260, 18, 1, 0},
    {nullptr, 36, 450, 260, 18, 2, 0},
    {nullptr, 36, 469, 250, 30, 3, 0},
    {"Jetzt aktualisieren", 294, 436, 150, 28, 2, kCmdUpdate},
    // The portal's host name ("portal.ambervolta.example") needs the room.
    {nullptr, 20, 524, 188, 28, 2, kCmdWebsite},
    {nullptr, 214, 530, 142, 18, 3, 0},
    {"Schließen", 360, 524, 100, 28, 2, 2},
    {nullptr, 20, 560, 440, 34, 3, 0},
    // The device id, for the person at the computer to read out to a technician.
    {nullptr, 36, 132, 408, 18, 3, 0},
}};

Rect settingsControlRect(int index, int dpi) {
  const SettingsControl& c = kSettingsTable.at(static_cast<size_t>(index));
  int x = scaleDpi(c.x, dpi), y = scaleDpi(c.y, dpi);
  return {x, y, x + scaleDpi(c.width, dpi), y + scaleDpi(c.height, dpi)};
}

std::array<Rect, 5> settingsCards(int dpi) {
  constexpr int bands[5][2] = {{84, 158}, {170, 226}, {238, 322}, {334, 408}, {420, 508}};
  std::array<Rect, 5> cards;
  for (size_t i = 0; i < cards.size(); i++)
    cards[i] = {scaleDpi(20, dpi), scaleDpi(bands[i][0], dpi), scaleDpi(460, dpi), scaleDpi(bands[i][1], dpi)};
  return cards;
}

SettingsTexts hostSettingsTexts(const HostView& v) {
  SettingsTexts t;
  if (v.sessions > 0)
    t.connection = "Fernwartung aktiv – " + sessionLabel(v.sessions, v.technician);
  else
    t.connection = v.status.empty() ? "Verbindungsstatus wird ermittelt …" : v.status;
  t.deviceID = v.deviceID.empty() ? "Geräte-ID: noch nicht registriert" : deviceIDText(v.deviceID);
  t.link = v.linkStatus.empty() ? "Diesen PC zusätzlich in der Geräteliste eines anderen Mandanten anzeigen."
                                : v.linkStatus;
  if (v.codeActive) {
    t.number = codeText(v.code);
    t.numberVisible = true;
    t.numberHint = "gültig bis " + hourMinute(v.expiryHour, v.expiryMinute) + " Uhr";
    t.numberHintY = 388;
    t.numberHintHeight = 18;
    t.numberButton = "Nummer beenden";
  } else if (v.codePending) {
    t.numberHint = "Nummer wird angefordert …";
    t.numberButton = "Nummer anzeigen";
  } else {
    t.numberHint = "Einmalige Nummer für einen Techniker, 15 Minuten gültig. Jede Verbindung wird hier bestätigt.";
    t.numberButton = "Nummer anzeigen";
  }
  t.updateSummary = v.updateSummary.empty() ? "Update-Status wird ermittelt …" : v.updateSummary;
  t.updateDetail = v.updateDetail;
  t.error = v.settingsError;
  const bool idle = !v.actionRunning;
  t.passwordEnabled = v.configurePassword && idle;
  t.accessEnabled = v.configureAccess && idle;
  t.websiteEnabled = v.openWebsite && idle;
  t.updateEnabled = v.checkUpdate && idle;
  t.linkEnabled = v.linkTenant && !v.linkActive;
  t.codeEnabled = v.requestCode && idle && !v.codePending;
  return t;
}

std::string actionFailureText(int command, bool requesting, std::string_view portal) {
  switch (command) {
    case kCmdPassword:
      return "Das Fenster für das Host-Kennwort konnte nicht geöffnet werden.";
    case kCmdWebsite:
      return std::string(portal) + " konnte nicht geöffnet werden.";
    case kCmdUpdate:
      return "Die Update-Prüfung konnte nicht gestartet werden.";
    case kCmdCode:
      return requesting ? "Die Nummer für den Schnellzugriff konnte nicht angefordert werden."
                        : "Die Nummer konnte nicht beendet werden.";
    case kCmdAccess:
      return "Das Fenster für die Host-Freigaben konnte nicht geöffnet werden.";
  }
  return "";
}

std::string linkDoneText(std::string_view tenant) {
  return "Mit Mandant „" + std::string(tenant) + "“ verbunden. Weitere Mandanten möglich.";
}

std::string linkFailedText(std::string_view error) {
  return "Mandantenverbindung nicht bestätigt: " + std::string(error);
}

}  // namespace platform
