#include "platform/win/capture_dib.h"

#include <cstring>
#include <utility>

#include "win/errors.h"

namespace platform {

dibSection::dibSection(dibSection&& o) noexcept
    : dc(std::exchange(o.dc, nullptr)),
      bmp(std::exchange(o.bmp, nullptr)),
      old(std::exchange(o.old, nullptr)),
      bits(std::exchange(o.bits, nullptr)),
      w(std::exchange(o.w, 0)),
      h(std::exchange(o.h, 0)) {}

dibSection::~dibSection() {
  if (dc && old) SelectObject(dc, old);
  if (bmp) DeleteObject(bmp);
  if (dc) DeleteDC(dc);
}

base::Result<dibSection> newDibSection(int w, int h) {
  dibSection d;
  d.dc = CreateCompatibleDC(nullptr);
  if (!d.dc) return base::Fail(win::errnoErr("CreateCompatibleDC", GetLastError()));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;  // 40
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  d.bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &d.bits, nullptr, 0);
  if (!d.bmp) return base::Fail(win::errnoErr("CreateDIBSection", GetLastError()));  // d deletes the DC
  d.old = SelectObject(d.dc, d.bmp);
  d.w = w;
  d.h = h;
  return d;
}

Image newPicture(int w, int h) {
  Image img;
  img.Width = w;
  img.Height = h;
  img.Stride = 4 * w;
  img.Pix.resize(static_cast<size_t>(img.Stride) * h);
  return img;
}

void convertBGRA(Image& img, const uint8_t* src, int pitch) {
  for (int y = 0; y < img.Height; y++) {
    const uint8_t* s = src + static_cast<size_t>(y) * pitch;
    uint8_t* d = img.Pix.data() + static_cast<size_t>(y) * img.Stride;
    for (int x = 0; x < img.Width; x++) {
      // Whole words, which the compiler turns into vector shuffles.
      uint32_t v;
      std::memcpy(&v, s + 4 * x, 4);
      v = 0xFF000000u | (v & 0x0000FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(d + 4 * x, &v, 4);
    }
  }
}

}  // namespace platform
