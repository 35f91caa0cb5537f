#include <gtest/gtest.h>

#include "platform/ui_layout.h"

namespace {

using namespace std::chrono_literals;
using platform::MainLine;
using platform::Rect;
using platform::Size;

// 120 and 144 DPI catch division before multiplication (120 / 96 == 1) and
// rounding instead of truncation (42 × 1.25 = 52.5 must give 52).
TEST(MainWindowLayout, ScalesWithTheDpi) {
  struct Case {
    int dpi;
    Size client;
    Rect heading, number, expiry, status, hint, footer;
  } cases[] = {
      {96, {420, 260}, {16, 14, 404, 40}, {16, 42, 404, 102}, {16, 104, 404, 124},
       {16, 126, 404, 146}, {16, 166, 404, 222}, {16, 232, 404, 252}},
      {120, {525, 325}, {20, 17, 505, 50}, {20, 52, 505, 127}, {20, 130, 505, 155},
       {20, 157, 505, 182}, {20, 207, 505, 277}, {20, 290, 505, 315}},
      {144, {630, 390}, {24, 21, 606, 60}, {24, 63, 606, 153}, {24, 156, 606, 186},
       {24, 189, 606, 219}, {24, 249, 606, 333}, {24, 348, 606, 378}},
      {192, {840, 520}, {32, 28, 808, 80}, {32, 84, 808, 204}, {32, 208, 808, 248},
       {32, 252, 808, 292}, {32, 332, 808, 444}, {32, 464, 808, 504}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    Size client = platform::mainClientSize(c.dpi);
    EXPECT_EQ(client, c.client);
    EXPECT_EQ(platform::mainLineRect(MainLine::heading, client.width, c.dpi), c.heading);
    EXPECT_EQ(platform::mainLineRect(MainLine::number, client.width, c.dpi), c.number);
    EXPECT_EQ(platform::mainLineRect(MainLine::expiry, client.width, c.dpi), c.expiry);
    EXPECT_EQ(platform::mainLineRect(MainLine::status, client.width, c.dpi), c.status);
    EXPECT_EQ(platform::mainLineRect(MainLine::hint, client.width, c.dpi), c.hint);
    EXPECT_EQ(platform::mainLineRect(MainLine::footer, client.width, c.dpi), c.footer);
  }
  // The right margin follows the actual client width, not the nominal one.
  EXPECT_EQ(platform::mainLineRect(MainLine::status, 500, 96), (Rect{16, 126, 484, 146}));
}

TEST(MainWindowLayout, FontHeightsAreCharacterHeights) {
  struct Case {
    int points, dpi, height;
  } cases[] = {
      {12, 96, -16},  {12, 120, -20}, {12, 144, -24}, {12, 192, -32},
      {32, 96, -42},  {32, 120, -53}, {32, 144, -64}, {32, 192, -85},
      {10, 96, -13},  {10, 120, -16}, {10, 144, -20}, {10, 192, -26},
      {9, 96, -12},   {9, 120, -15},  {9, 144, -18},  {9, 192, -24},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fontHeight(c.points, c.dpi), c.height) << c.points << "pt " << c.dpi;
}

TEST(MainWindowLayout, CentresOnTheScreen) {
  EXPECT_EQ(platform::centreOn({1280, 800}, {426, 289}), (platform::Point{427, 255}));
  EXPECT_EQ(platform::centreOn({1920, 1080}, {420, 260}), (platform::Point{750, 410}));
  // Larger than the screen: the window overhangs both edges alike.
  EXPECT_EQ(platform::centreOn({400, 200}, {600, 300}), (platform::Point{-100, -50}));
}

TEST(MainWindowTexts, SessionNumber) {
  struct Case {
    const char* code;
    const char* shown;
  } cases[] = {
      {"123456789", "123 456 789"}, {"12345678", "12345678"}, {"1234567890", "1234567890"},
      {"", "··· ··· ···"},          {"abc def g", "abc  de f g"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::codeText(c.code), c.shown) << c.code;
}

TEST(MainWindowTexts, ExpiryIsHoursAndMinutes) {
  struct Case {
    int hour, minute;
    const char* text;
  } cases[] = {
      {14, 5, "Gültig bis 14:05"}, {9, 0, "Gültig bis 09:00"}, {0, 0, "Gültig bis 00:00"}, {23, 59, "Gültig bis 23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::expiryText(c.hour, c.minute), c.text);
}

TEST(MainWindowTexts, ConnectedStatusNamesTheTechnicianOrTheCount) {
  EXPECT_EQ(platform::connectedStatus(platform::sessionLabel(1, "Anna Berg")), "Verbunden – Anna Berg");
  EXPECT_EQ(platform::connectedStatus(platform::sessionLabel(2, "Anna Berg")), "Verbunden – 2 Verbindungen");
  EXPECT_EQ(platform::sessionLabel(5, ""), "5 Verbindungen");
}

TEST(PromptTexts, ConsentAndRecording) {
  EXPECT_EQ(platform::consentMessage("Max Muster"),
            "Der Techniker „Max Muster“ möchte eine Fernwartungssitzung starten und Ihren Bildschirm sehen sowie "
            "Maus und Tastatur steuern.\n\nZulassen?");
  EXPECT_EQ(platform::recordingMessage("Max Muster"),
            "Datenschutzhinweis\n\nDer Techniker „Max Muster“ möchte diese Fernwartungssitzung aufzeichnen.\n\n"
            "Aufgezeichnet werden Ihr Bildschirm mit allen sichtbaren Inhalten (Fenster, Dokumente, Eingaben auf dem "
            "Bildschirm), Dateiübertragungen, Chat-Nachrichten und Zeitpunkte der Sitzung. Die Aufzeichnung wird nur "
            "auf dem Rechner des Technikers gespeichert und nicht an den Ambervolta-Server übertragen.\n\n"
            "Die Zustimmung ist freiwillig. Ohne Ihre Zustimmung wird nicht aufgezeichnet. Sie können die Zustimmung "
            "jederzeit widerrufen, indem Sie die Sitzung trennen.\n\nAufzeichnung zulassen?");
  EXPECT_EQ(platform::kConsentCaption, "Ambervolta – Verbindungsanfrage");
  EXPECT_EQ(platform::kRecordingCaption, "Ambervolta – Datenschutzhinweis zur Aufzeichnung");
}

TEST(PromptTexts, TechnicianNameIsInsertedUnchanged) {
  const std::string name = "Dr. \"Q\" \\ O'Neil\nzweite Zeile „x“ %s";
  EXPECT_NE(platform::consentMessage(name).find("„" + name + "“ möchte eine"), std::string::npos);
  EXPECT_NE(platform::recordingMessage(name).find("„" + name + "“ möchte diese"), std::string::npos);
}

TEST(PromptTimeout, WholeMillisecondsCappedForWindows) {
  struct Case {
    std::chrono::milliseconds timeout;
    uint32_t ms;
  } cases[] = {
      {0ms, 0},
      {-1ms, 0},
      {-60000ms, 0},
      {1ms, 1},
      {2s, 2000},
      {60s, 60000},
      {2147483647ms, 2147483647},
      {2147483648ms, 2147483647},
      {std::chrono::hours(24 * 365), 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::promptMillis(c.timeout), c.ms) << c.timeout.count();
}

}  // namespace
