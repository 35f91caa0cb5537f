#include "screen/tile_encoder.h"

#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "protocol/frames.h"

namespace screen {

namespace {
constexpr int maxColours = 256;
constexpr size_t slotMask = 511;
// The R, G and B bytes of a pixel loaded as one 32-bit number.
constexpr uint32_t rgbBytes = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
constexpr uint64_t rgbBytes2 = uint64_t{rgbBytes} << 32 | rgbBytes;  // two pixels
}  // namespace

void tileEncoder::run(const platform::Image& img, job& j, int target) {
  try {
    auto lossy = encodeRect(img, j.r, j.quality, target, j.msgs);
    if (lossy) {
      j.lossy = *lossy;
    } else {
      j.err = lossy.error();
      j.msgs.clear();
    }
  } catch (const std::bad_alloc&) {
    j.err = base::Error("encode tile: out of memory");
    j.msgs.clear();
  }
}

base::Result<bool> tileEncoder::encodeRect(const platform::Image& img, Rect r, int quality, int target,
                                           std::vector<std::string>& out) {
  const int w = r.Dx();
  const int h = r.Dy();
  buf.clear();
  bool isPNG = false;
  if (palette(img, r)) {
    if (auto st = png.Write(buf, pix.data(), w, h, colours.data(), ncolours); !st) return base::Fail(st.error());
    // Keep the PNG while it takes at most 15% of the raw RGB size
    // (0.45 bytes a pixel): smoothed text lands well inside that and stays
    // lossless; above it JPEG is the better deal.
    isPNG = 20 * buf.size() <= static_cast<size_t>(w) * h * 9;
  }
  if (!isPNG) {
    if (auto st = jpeg.Write(buf, img, r, quality); !st) return base::Fail(st.error());
  }

  if (buf.size() <= protocol::kMaxTileImage || (w <= 8 && h <= 8)) {
    std::string_view image(reinterpret_cast<const char*>(buf.data()), buf.size());
    auto msg = isPNG ? protocol::EncodePNGTile(r.X0, r.Y0, w, h, img.Width, img.Height, image)
                     : protocol::EncodeTile(r.X0, r.Y0, w, h, img.Width, img.Height, image);
    if (!msg) return base::Fail(msg.error());
    out.push_back(std::move(*msg));
    return !isPNG && quality < target;
  }

  Rect first = r;
  Rect second = r;
  if (h > w) {
    first.Y1 = second.Y0 = r.Y0 + h / 2;
  } else {
    first.X1 = second.X0 = r.X0 + w / 2;
  }
  auto a = encodeRect(img, first, quality, target, out);
  if (!a) return a;
  auto b = encodeRect(img, second, quality, target, out);
  if (!b) return b;
  return *a || *b;
}

bool tileEncoder::palette(const platform::Image& img, Rect r) {
  slots.fill(-1);
  const size_t w = static_cast<size_t>(r.Dx());
  const size_t need = w * static_cast<size_t>(r.Dy());
  if (pix.size() < need) pix.resize(need);
  ncolours = 0;

  // Screens are mostly runs of one colour and rows like the row above: a row
  // equal to the one above takes its indices, and a pixel like the one
  // before it takes its index without a lookup, two pixels at a time. The
  // masked value of no pixel equals noColour.
  constexpr uint32_t noColour = ~rgbBytes;
  uint32_t last = noColour;
  uint8_t lastIndex = 0;
  const size_t rowBytes = w * 4;
  for (int y = r.Y0; y < r.Y1; y++) {
    const uint8_t* p = img.Pix.data() + static_cast<size_t>(y) * img.Stride + static_cast<size_t>(r.X0) * 4;
    uint8_t* o = pix.data() + static_cast<size_t>(y - r.Y0) * w;
    if (y > r.Y0 && std::memcmp(p, p - img.Stride, rowBytes) == 0) {
      std::memcpy(o, o - w, w);
      continue;
    }
    for (size_t x = 0; x < w;) {
      if (x + 2 <= w) {
        uint64_t v2;
        std::memcpy(&v2, p + 4 * x, 8);
        if ((v2 & rgbBytes2) == (uint64_t{last} << 32 | last)) {
          o[x] = o[x + 1] = lastIndex;
          x += 2;
          continue;
        }
      }
      uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      v &= rgbBytes;
      if (v != last) {
        size_t s = (v * 0x9E3779B1u) >> 23;
        while (slots[s] != -1 && keys[s] != v) s = (s + 1) & slotMask;
        if (slots[s] == -1) {
          if (ncolours == maxColours) return false;
          keys[s] = v;
          slots[s] = static_cast<int16_t>(ncolours);
          const uint8_t* c = p + 4 * x;
          colours[3 * ncolours] = c[0];
          colours[3 * ncolours + 1] = c[1];
          colours[3 * ncolours + 2] = c[2];
          ncolours++;
        }
        last = v;
        lastIndex = static_cast<uint8_t>(slots[s]);
      }
      o[x++] = lastIndex;
    }
  }
  return true;
}

}  // namespace screen
