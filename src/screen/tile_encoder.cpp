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
    // Keep the PNG only while it takes at most 0.15 bytes per pixel
    // (w·h·3/20); above that JPEG is the better deal.
    isPNG = static_cast<size_t>(w) * h * 3 >= 20 * buf.size();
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

  // Runs of one colour are common on screens: a pixel like the one before it
  // takes its index without a lookup.
  uint32_t last = 0;
  uint8_t lastIndex = 0;
  bool haveLast = false;
  for (int y = r.Y0; y < r.Y1; y++) {
    const uint8_t* p = img.Pix.data() + static_cast<size_t>(y) * img.Stride + static_cast<size_t>(r.X0) * 4;
    uint8_t* o = pix.data() + static_cast<size_t>(y - r.Y0) * w;
    for (size_t x = 0; x < w; x++, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      v &= rgbBytes;
      if (haveLast && v == last) {
        o[x] = lastIndex;
        continue;
      }
      const uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      size_t s = (key * 0x9E3779B1u) >> 23;
      while (slots[s] != -1 && keys[s] != key) s = (s + 1) & slotMask;
      if (slots[s] == -1) {
        if (ncolours == maxColours) return false;
        keys[s] = key;
        slots[s] = static_cast<int16_t>(ncolours);
        colours[3 * ncolours] = p[0];
        colours[3 * ncolours + 1] = p[1];
        colours[3 * ncolours + 2] = p[2];
        ncolours++;
      }
      last = v;
      lastIndex = static_cast<uint8_t>(slots[s]);
      haveLast = true;
      o[x] = lastIndex;
    }
  }
  return true;
}

}  // namespace screen
