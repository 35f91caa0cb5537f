// The session banner's geometry, free of any window system so that both builds
// test it: its size in both states, where it goes on the screen, the tab shape
// it has at the top edge, its buttons and the bands of its painting. Lengths
// are given at 96 DPI and scaled with scaleDpi.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_layout.h"

namespace platform {

struct BannerShape {
  Size size;
  int flare = 0;   // radius of the curves at the top corners
  int corner = 0;  // radius of the bottom corners
  bool operator==(const BannerShape&) const = default;
};

// Expanded 372 × 34 (flare 10, corner 14); collapsed 68 × 22 (12, 10).
BannerShape bannerSize(int dpi, bool compact);

// x limited to virtual left .. virtual right − width and y likewise, the lower
// bound winning; unchanged when the virtual screen is smaller than 1 pixel.
Point clampBanner(Point at, Size size, Rect virtualScreen);

// Where a new banner goes: the remembered place if the user has placed it,
// else centred on the primary screen at its top edge; clamped either way.
Rect bannerRect(int dpi, bool compact, bool placed, Point remembered, Size primary, Rect virtualScreen);

// The tab outline: the full top edge, the flares curving in at both top
// corners and the rounded bottom corners, 45 points.
std::vector<Point> tabRegion(int width, int height, int flare, int corner);

// The disconnect button (78 × 22) and left of it the collapse button (26 × 22),
// vertically centred.
struct BannerButtons {
  Rect disconnect, collapse;
};
BannerButtons layoutBannerButtons(int dpi, int width, int height, int flare);

// After collapsing or expanding: the same horizontal centre and top.
Point toggledBanner(Rect before, Size after);

// After the user dropped the banner: clamped, and back at the top edge when
// it ends less than 24 pixels below it.
Point bannerDropped(Point at, Size size, Rect virtualScreen, int dpi);

// What the banner paints, at dpi for a client area of clientWidth: the dot's
// diameter, where its anchor is, and the right end of the texts.
struct BannerPaint {
  int dot = 0;     // diameter
  int anchor = 0;  // left anchor of the dot
  int textLimit = 0;  // expanded only: the right end of both texts
};
BannerPaint bannerPaint(int dpi, int clientWidth, bool compact, int flare);

// The disconnect button's label for that many sessions.
std::string disconnectLabel(size_t sessions);

inline constexpr std::string_view kBannerTitle = "Ambervolta Fernwartung aktiv";
inline constexpr std::string_view kBannerText = "Fernwartung aktiv";

}  // namespace platform
