// The mouse pointer drawn into captured pictures. Neither GDI nor desktop
// duplication puts it into the picture, so the agent draws the current
// cursor shape itself, at the pointer's place.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/image.h"
#include "platform/win/capture_dib.h"

namespace platform {

class cursorOverlay {
 public:
  // The cursor to draw and the top-left corner of its image in virtual-screen
  // pixels (pointer position minus hot spot).
  struct placed {
    HCURSOR handle;
    int x, y;
  };

  // The showing cursor; none when there is no pointer to draw.
  std::optional<placed> current();

  // Reads the shape of h into the cache (hot spot and size); false, and the
  // cache unchanged, when its icon information cannot be read.
  bool refresh(HCURSOR h);

  // Draws the cursor onto dc, whose (0, 0) is the monitor origin (ox, oy).
  void drawOnDC(HDC dc, int ox, int oy);

  // Draws the cursor into img, whose (0, 0) is the monitor origin (ox, oy),
  // through the scratch DIB; covered pixels end with alpha 255.
  void drawOnImage(Image& img, int ox, int oy);

  // Drops the scratch DIB and forgets the cached cursor.
  void release();

  HCURSOR handle = nullptr;  // the cursor whose shape is cached
  int hotX = 0;
  int hotY = 0;
  int width = 0;
  int height = 0;
  std::optional<dibSection> scratch;  // width × height, made on first use
};

}  // namespace platform
