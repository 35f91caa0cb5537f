#include "platform/ui_layout.h"

#include <cstdio>

namespace platform {

namespace {

struct Band {
  int top, bottom;
};

constexpr int kMargin96 = 16;

Band bandOf(MainLine line) {
  switch (line) {
    case MainLine::heading: return {14, 40};
    case MainLine::number: return {42, 102};
    case MainLine::expiry: return {104, 124};
    case MainLine::status: return {126, 146};
    case MainLine::hint: return {166, 222};
    case MainLine::footer: return {232, 252};
  }
  return {0, 0};
}

}  // namespace

Size mainClientSize(int dpi) {
  return {scaleDpi(kMainClient96.width, dpi), scaleDpi(kMainClient96.height, dpi)};
}

Point centreOn(Size screen, Size window) {
  return {(screen.width - window.width) / 2, (screen.height - window.height) / 2};
}

Rect mainLineRect(MainLine line, int clientWidth, int dpi) {
  Band b = bandOf(line);
  int m = scaleDpi(kMargin96, dpi);
  return {m, scaleDpi(b.top, dpi), clientWidth - m, scaleDpi(b.bottom, dpi)};
}

std::string codeText(std::string_view code) {
  if (code.empty()) return "··· ··· ···";
  if (code.size() != 9) return std::string(code);
  std::string out;
  out.append(code.substr(0, 3)).append(" ").append(code.substr(3, 3)).append(" ").append(code.substr(6, 3));
  return out;
}

std::string expiryText(int hour, int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return std::string("Gültig bis ") + buf;
}

std::string sessionLabel(size_t sessions, std::string_view onlyTechnician) {
  if (sessions == 1) return std::string(onlyTechnician);
  return std::to_string(sessions) + " Verbindungen";
}

std::string connectedStatus(std::string_view label) { return "Verbunden – " + std::string(label); }

std::string consentMessage(std::string_view technician) {
  std::string m = "Der Techniker „";
  m += technician;
  m += "“ möchte eine Fernwartungssitzung starten ";
  m += "und Ihren Bildschirm sehen sowie Maus und Tastatur steuern.";
  m += "\n\n";
  m += "Zulassen?";
  return m;
}

std::string recordingMessage(std::string_view technician) {
  std::string m = "Datenschutzhinweis";
  m += "\n\n";
  m += "Der Techniker „";
  m += technician;
  m += "“ möchte diese Fernwartungssitzung aufzeichnen.";
  m += "\n\n";
  m += "Aufgezeichnet werden Ihr Bildschirm mit allen sichtbaren Inhalten (Fenster, Dokumente, Eingaben auf dem "
       "Bildschirm), ";
  m += "Dateiübertragungen, Chat-Nachrichten und Zeitpunkte der Sitzung. Die Aufzeichnung wird nur auf dem Rechner "
       "des ";
  m += "Technikers gespeichert und nicht an den Ambervolta-Server übertragen.";
  m += "\n\n";
  m += "Die Zustimmung ist freiwillig. Ohne Ihre Zustimmung wird nicht aufgezeichnet. ";
  m += "Sie können die Zustimmung jederzeit widerrufen, indem Sie die Sitzung trennen.";
  m += "\n\n";
  m += "Aufzeichnung zulassen?";
  return m;
}

uint32_t promptMillis(std::chrono::milliseconds timeout) {
  constexpr int64_t kMax = 2147483647;
  int64_t ms = timeout.count();
  if (ms <= 0) return 0;
  return static_cast<uint32_t>(ms > kMax ? kMax : ms);
}

Size passwordClientSize(int dpi) {
  return {scaleDpi(kPasswordClient96.width, dpi), scaleDpi(kPasswordClient96.height, dpi)};
}

Place passwordControlPlace(PasswordControl c, int dpi) {
  Place p;
  switch (c) {
    case PasswordControl::heading: p = {24, 18, 412, 26}; break;
    // Four lines of the explanation: it starts just below the heading.
    case PasswordControl::explanation: p = {24, 48, 412, 66}; break;
    case PasswordControl::firstLabel: p = {24, 118, 412, 20}; break;
    case PasswordControl::first: p = {24, 140, 412, 28}; break;
    case PasswordControl::secondLabel: p = {24, 178, 412, 20}; break;
    case PasswordControl::second: p = {24, 200, 412, 28}; break;
    case PasswordControl::status: p = {24, 238, 412, 40}; break;
    case PasswordControl::ok: p = {228, 284, 100, 32}; break;
    case PasswordControl::cancel: p = {336, 284, 100, 32}; break;
  }
  return scalePlace(p, dpi);
}

Size hostAccessClientSize(int dpi) {
  return {scaleDpi(kHostAccessClient96.width, dpi), scaleDpi(kHostAccessClient96.height, dpi)};
}

Place hostAccessControlPlace(int index, int dpi) {
  static constexpr Place places[kHostAccessControls] = {
      {22, 18, 456, 28},  {22, 54, 456, 126},  {302, 190, 176, 34}, {22, 241, 280, 26},  {322, 236, 156, 34},
      {22, 280, 456, 32}, {22, 322, 456, 60},  {22, 388, 144, 34},  {366, 388, 112, 34},
  };
  if (index < 0 || index >= kHostAccessControls) return {};
  return scalePlace(places[index], dpi);
}

}  // namespace platform
