// Sizes, positions and texts of the agent's windows and prompts, free of any
// window system so that both builds test them. Lengths are given at 96 DPI and
// scaled to a window's DPI in integer arithmetic, multiplication first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// v at 96 DPI, in pixels at dpi.
constexpr int scaleDpi(int v, int dpi) { return v * dpi / 96; }

// The LOGFONT height of a font of the given points at dpi: negative, so that
// it names the character height rather than the cell height.
constexpr int fontHeight(int points, int dpi) { return -(points * dpi / 72); }

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The main window's client area.
inline constexpr Size kMainClient96{420, 260};
Size mainClientSize(int dpi);

// Where a window of the given outer size sits, centred on a screen.
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
Point centreOn(Size screen, Size window);

// The text lines of the main window, top to bottom.
enum class MainLine { heading, number, expiry, status, hint, footer };

// The rectangle a main-window line is drawn into, for a client area of
// clientWidth pixels and the fonts' dpi: the line's band, between the margins.
Rect mainLineRect(MainLine line, int clientWidth, int dpi);

// The session number as shown: three groups of three for a 9-byte number,
// "··· ··· ···" for none, any other number unchanged.
std::string codeText(std::string_view code);

// "Gültig bis 14:05" for a local time of day.
std::string expiryText(int hour, int minute);

// Who is connected: the technician for one session, else "%d Verbindungen".
std::string sessionLabel(size_t sessions, std::string_view onlyTechnician);

// The status line while sessions are connected.
std::string connectedStatus(std::string_view label);

// The texts of the consent and recording prompts.
inline constexpr std::string_view kConsentCaption = "Ambervolta – Verbindungsanfrage";
inline constexpr std::string_view kRecordingCaption = "Ambervolta – Datenschutzhinweis zur Aufzeichnung";
std::string consentMessage(std::string_view technician);
std::string recordingMessage(std::string_view technician);

// How long a prompt stays open, in whole milliseconds for the Windows call:
// 0 means "do not show it" (a zero or negative time); longer times are capped
// to the largest value the call takes.
uint32_t promptMillis(std::chrono::milliseconds timeout);

// A child control's place: position and size, each scaled on its own.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};
constexpr Place scalePlace(Place p, int dpi) {
  return {scaleDpi(p.x, dpi), scaleDpi(p.y, dpi), scaleDpi(p.width, dpi), scaleDpi(p.height, dpi)};
}

// The host password dialog: its client area and controls, top to bottom.
inline constexpr Size kPasswordClient96{460, 330};
enum class PasswordControl { heading, explanation, firstLabel, first, secondLabel, second, status, ok, cancel };
Size passwordClientSize(int dpi);
Place passwordControlPlace(PasswordControl c, int dpi);

// The host access dialog: its client area and its nine controls by index
// (heading, list, revoke, direct label, direct switch, hint, status,
// refresh, close).
inline constexpr Size kHostAccessClient96{500, 438};
inline constexpr int kHostAccessControls = 9;
Size hostAccessClientSize(int dpi);
Place hostAccessControlPlace(int index, int dpi);

}  // namespace platform
