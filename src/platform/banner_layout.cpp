#include "platform/banner_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

BannerShape bannerSize(int dpi, bool compact) {
  if (compact) return {{scaleDpi(68, dpi), scaleDpi(22, dpi)}, scaleDpi(12, dpi), scaleDpi(10, dpi)};
  return {{scaleDpi(372, dpi), scaleDpi(34, dpi)}, scaleDpi(10, dpi), scaleDpi(14, dpi)};
}

Point clampBanner(Point at, Size size, Rect vs) {
  if (vs.width() < 1 || vs.height() < 1) return at;
  // std::clamp would need low <= high; here the lower bound wins.
  at.x = std::max(std::min(at.x, vs.right - size.width), vs.left);
  at.y = std::max(std::min(at.y, vs.bottom - size.height), vs.top);
  return at;
}

Rect bannerRect(int dpi, bool compact, bool placed, Point remembered, Size primary, Rect virtualScreen) {
  Size size = bannerSize(dpi, compact).size;
  Point at = placed ? remembered : Point{(primary.width - size.width) / 2, 0};
  at = clampBanner(at, size, virtualScreen);
  return {at.x, at.y, at.x + size.width, at.y + size.height};
}

std::vector<Point> tabRegion(int width, int height, int flare, int corner) {
  const double w = width, h = height, f = flare, r = corner;
  std::vector<Point> pts;
  pts.reserve(45);
  auto add = [&](double x, double y) {
    pts.push_back({static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))});
  };
  auto rad = [](double degrees) { return degrees * std::numbers::pi / 180; };
  add(0, 0);
  add(w, 0);
  for (int i = 1; i <= 10; i++) {
    double a = rad(270 - 9 * i);
    add(w + f * std::cos(a), f + f * std::sin(a));
  }
  for (int i = 0; i <= 10; i++) {
    double a = rad(9 * i);
    add(w - f - r + r * std::cos(a), h - r + r * std::sin(a));
  }
  for (int i = 0; i <= 10; i++) {
    double a = rad(90 + 9 * i);
    add(f + r + r * std::cos(a), h - r + r * std::sin(a));
  }
  for (int i = 0; i <= 10; i++) {
    double a = rad(-9 * i);
    add(f * std::cos(a), f + f * std::sin(a));
  }
  return pts;
}

BannerButtons layoutBannerButtons(int dpi, int width, int height, int flare) {
  const int bh = scaleDpi(22, dpi);
  const int top = (height - bh) / 2;
  const int dw = scaleDpi(78, dpi), cw = scaleDpi(26, dpi);
  const int dl = width - flare - scaleDpi(10, dpi) - dw;
  const int cl = dl - scaleDpi(6, dpi) - cw;
  return {{dl, top, dl + dw, top + bh}, {cl, top, cl + cw, top + bh}};
}

Point toggledBanner(Rect before, Size after) {
  return {before.left + (before.width() - after.width) / 2, before.top};
}

Point bannerDropped(Point at, Size size, Rect virtualScreen, int dpi) {
  at = clampBanner(at, size, virtualScreen);
  if (at.y < scaleDpi(24, dpi)) at.y = 0;
  return at;
}

BannerPaint bannerPaint(int dpi, int clientWidth, bool compact, int flare) {
  BannerPaint p;
  p.dot = scaleDpi(8, dpi);
  if (compact) {
    p.anchor = (clientWidth - 2 * p.dot - scaleDpi(10, dpi)) / 2;
    return p;
  }
  p.anchor = flare + scaleDpi(12, dpi);
  p.textLimit = clientWidth - flare - scaleDpi(10, dpi) - scaleDpi(78, dpi) - scaleDpi(6, dpi) - scaleDpi(26, dpi) -
                p.dot;
  return p;
}

std::string disconnectLabel(size_t sessions) { return sessions < 2 ? "Trennen" : "Alle trennen"; }

}  // namespace platform
