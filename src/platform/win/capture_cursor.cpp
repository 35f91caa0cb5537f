#include "platform/win/capture_cursor.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::optional<cursorOverlay::placed> cursorOverlay::current() {
  CURSORINFO ci{};
  ci.cbSize = sizeof ci;
  if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return std::nullopt;
  if (ci.hCursor != handle && !refresh(ci.hCursor)) return std::nullopt;
  return placed{handle, ci.ptScreenPos.x - hotX, ci.ptScreenPos.y - hotY};
}

bool cursorOverlay::refresh(HCURSOR h) {
  ICONINFO ii{};
  if (!GetIconInfo(h, &ii)) return false;
  int w = 32, hgt = 32;
  if (ii.hbmMask) {
    BITMAP bm{};
    if (GetObjectW(ii.hbmMask, sizeof bm, &bm)) {
      w = bm.bmWidth;
      // A monochrome cursor stacks its AND and XOR masks in one bitmap.
      hgt = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    }
  }
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  handle = h;
  hotX = static_cast<int>(ii.xHotspot);
  hotY = static_cast<int>(ii.yHotspot);
  width = std::max(w, 1);
  height = std::max(hgt, 1);
  return true;
}

void cursorOverlay::drawOnDC(HDC dc, int ox, int oy) {
  auto c = current();
  if (!c) return;
  DrawIconEx(dc, c->x - ox, c->y - oy, c->handle, 0, 0, 0, nullptr, DI_NORMAL);
}

void cursorOverlay::drawOnImage(Image& img, int ox, int oy) {
  auto c = current();
  if (!c) return;
  // The cursor's rectangle relative to the picture, and the part inside it.
  const int cx = c->x - ox, cy = c->y - oy;
  const int x0 = std::max(cx, 0), y0 = std::max(cy, 0);
  const int x1 = std::min(cx + width, img.Width), y1 = std::min(cy + height, img.Height);
  if (x0 >= x1 || y0 >= y1) return;

  if (!scratch || scratch->w != width || scratch->h != height) {
    scratch.reset();
    auto d = newDibSection(width, height);
    if (!d) return;
    scratch.emplace(std::move(*d));
  }
  auto* bits = static_cast<uint8_t*>(scratch->bits);
  const int pitch = 4 * width;
  std::memset(bits, 0, static_cast<size_t>(pitch) * height);
  // The picture under the cursor into the scratch DIB (RGBA to BGRA) ...
  for (int y = y0; y < y1; y++) {
    const uint8_t* s = img.Pix.data() + static_cast<size_t>(y) * img.Stride;
    uint8_t* d = bits + static_cast<size_t>(y - cy) * pitch;
    for (int x = x0; x < x1; x++) {
      const uint8_t* p = s + 4 * x;
      uint8_t* q = d + 4 * (x - cx);
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  }
  if (!DrawIconEx(scratch->dc, 0, 0, c->handle, 0, 0, 0, nullptr, DI_NORMAL)) return;
  GdiFlush();
  // ... and the drawn pixels back.
  for (int y = y0; y < y1; y++) {
    const uint8_t* s = bits + static_cast<size_t>(y - cy) * pitch;
    uint8_t* d = img.Pix.data() + static_cast<size_t>(y) * img.Stride;
    for (int x = x0; x < x1; x++) {
      const uint8_t* q = s + 4 * (x - cx);
      uint8_t* p = d + 4 * x;
      p[0] = q[2], p[1] = q[1], p[2] = q[0], p[3] = 255;
    }
  }
}

void cursorOverlay::release() {
  scratch.reset();
  handle = nullptr;
}

}  // namespace platform
