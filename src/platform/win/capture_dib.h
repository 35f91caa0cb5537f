// Pixel memory for the capture: DIB sections that GDI draws into, and the
// conversion of their blue-green-red rows into the RGBA pictures sessions
// encode.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/error.h"
#include "platform/image.h"

namespace platform {

// A 32-bit top-down DIB section selected into a memory DC of its own.
class dibSection {
 public:
  dibSection() = default;
  dibSection(dibSection&& o) noexcept;
  dibSection& operator=(dibSection&&) = delete;
  dibSection& operator=(const dibSection&) = delete;
  // Selects the old bitmap back, deletes the bitmap, then the DC.
  ~dibSection();

  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;  // selected into dc before bmp
  void* bits = nullptr;   // w * h pixels, rows 4 * w bytes apart
  int w = 0;
  int h = 0;
};

// "CreateCompatibleDC: <cause>" or "CreateDIBSection: <cause>" on failure.
base::Result<dibSection> newDibSection(int w, int h);

// A picture of w × h pixels, all bytes zero, rows 4 * w bytes apart.
Image newPicture(int w, int h);

// Copies img.Height rows of 32-bit pixels (blue, green, red, ignored byte)
// that lie pitch bytes apart into img as red, green, blue, alpha 255.
void convertBGRA(Image& img, const uint8_t* src, int pitch);

}  // namespace platform
