#include "screen/png_writer.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <string>

namespace screen {

struct pngWriter::stream {
  z_stream z{};
};

void pngWriter::streamEnd::operator()(stream* s) const {
  deflateEnd(&s->z);
  delete s;
}

namespace {

constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t colourTypePalette = 3;

// The smallest bit depth that holds every palette index.
int bitDepth(int colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

// Packs one row of one-byte indices into depth-bit fields, the first pixel
// in the high bits, the last byte padded with zero bits.
template <int depth>
void packRow(const uint8_t* in, int w, uint8_t* out) {
  constexpr int perByte = 8 / depth;
  int x = 0;
  for (; x + perByte <= w; x += perByte) {
    unsigned b = 0;
    for (int i = 0; i < perByte; i++) b = b << depth | in[x + i];
    *out++ = static_cast<uint8_t>(b);
  }
  if (x < w) {
    unsigned b = 0;
    int i = 0;
    for (; x < w; x++, i++) b = b << depth | in[x];
    *out = static_cast<uint8_t>(b << (depth * (perByte - i)));
  }
}

void pack(const uint8_t* in, int w, int depth, uint8_t* out) {
  switch (depth) {
    case 1: return packRow<1>(in, w, out);
    case 2: return packRow<2>(in, w, out);
    case 4: return packRow<4>(in, w, out);
    default: std::memcpy(out, in, static_cast<size_t>(w));
  }
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Makes room for a chunk of n data bytes at the end of out and returns where
// its data goes; finishChunk then fills in length and checksum.
uint8_t* beginChunk(std::vector<uint8_t>& out, const char type[4], size_t n) {
  const size_t at = out.size();
  out.resize(at + 12 + n);
  std::memcpy(out.data() + at + 4, type, 4);
  return out.data() + at + 8;
}

void finishChunk(std::vector<uint8_t>& out, size_t at, size_t n) {
  uint8_t* p = out.data() + at;
  put32(p, static_cast<uint32_t>(n));
  const uLong crc = crc32(crc32(0, nullptr, 0), p + 4, static_cast<uInt>(n + 4));
  put32(p + 8 + n, static_cast<uint32_t>(crc));
}

}  // namespace

base::Status pngWriter::Write(std::vector<uint8_t>& out, const uint8_t* pix, int w, int h, const uint8_t* rgb,
                              int colours) {
  out.clear();
  if (w <= 0 || h <= 0 || colours < 1 || colours > 256) return base::Fail("png: bad image");
  try {
    if (!zs_) {
      zs_.reset(new stream);
      if (deflateInit(&zs_->z, Z_BEST_SPEED) != Z_OK) {
        // Nothing to end: zlib has freed what it took.
        delete zs_.release();
        return base::Fail("png: cannot start the compressor");
      }
    } else if (deflateReset(&zs_->z) != Z_OK) {
      return base::Fail("png: cannot reset the compressor");
    }

    // Filter type 0 (none) on every row: filters do not help palette
    // indices and cost time.
    const int depth = bitDepth(colours);
    const size_t rowBytes = (static_cast<size_t>(w) * depth + 7) / 8;
    const size_t rawSize = (rowBytes + 1) * static_cast<size_t>(h);
    if (raw_.size() < rawSize) raw_.resize(rawSize);
    for (int y = 0; y < h; y++) {
      uint8_t* row = raw_.data() + static_cast<size_t>(y) * (rowBytes + 1);
      row[0] = 0;
      pack(pix + static_cast<size_t>(y) * w, w, depth, row + 1);
    }

    out.insert(out.end(), signature, signature + sizeof signature);

    size_t at = out.size();
    uint8_t* p = beginChunk(out, "IHDR", 13);
    put32(p, static_cast<uint32_t>(w));
    put32(p + 4, static_cast<uint32_t>(h));
    p[8] = static_cast<uint8_t>(depth);
    p[9] = colourTypePalette;
    p[10] = p[11] = p[12] = 0;  // deflate, adaptive filtering, no interlace
    finishChunk(out, at, 13);

    at = out.size();
    const size_t paletteBytes = static_cast<size_t>(colours) * 3;
    std::memcpy(beginChunk(out, "PLTE", paletteBytes), rgb, paletteBytes);
    finishChunk(out, at, paletteBytes);

    // One IDAT chunk of at most deflateBound bytes, trimmed to what came out.
    at = out.size();
    const uLong bound = deflateBound(&zs_->z, static_cast<uLong>(rawSize));
    p = beginChunk(out, "IDAT", bound);
    z_stream& z = zs_->z;
    z.next_in = raw_.data();
    z.avail_in = static_cast<uInt>(rawSize);
    z.next_out = p;
    z.avail_out = static_cast<uInt>(bound);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
      out.clear();
      return base::Fail("png: compression did not finish");
    }
    const size_t n = bound - z.avail_out;
    out.resize(at + 12 + n);
    finishChunk(out, at, n);

    at = out.size();
    beginChunk(out, "IEND", 0);
    finishChunk(out, at, 0);
    return {};
  } catch (const std::bad_alloc&) {
    out.clear();
    return base::Fail("png: out of memory");
  }
}

}  // namespace screen
