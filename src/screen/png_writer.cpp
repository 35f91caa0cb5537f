#include "screen/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <new>
#include <string>

namespace screen {

namespace {

// What the libpng callbacks share with Write. Plain data only: libpng leaves
// writeIndexed by longjmp when it fails.
struct pngSink {
  std::vector<uint8_t>* out;
  bool outOfMemory;
  char message[160];
};

void writeData(png_structp png, png_bytep data, size_t len) {
  auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
  if (sink->outOfMemory) return;
  try {
    sink->out->insert(sink->out->end(), data, data + len);
  } catch (const std::bad_alloc&) {
    sink->outOfMemory = true;
  }
}

void flushData(png_structp) {}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<pngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The smallest bit depth that holds every palette index.
int bitDepth(int colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

// Packs one row of one-byte indices into depth-bit fields, the first pixel
// in the high bits, the last byte padded with zero bits: the bytes libpng's
// own packing (png_set_packing) makes, in a fraction of its time.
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
    default: return packRow<4>(in, w, out);
  }
}

// Everything that may longjmp lives in this frame, which holds no C++ object
// with a destructor.
bool writeIndexed(png_structp png, png_infop info, png_bytepp rows, int w, int h, int depth, const png_color* palette,
                  int colours) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, colours);
  png_set_compression_level(png, Z_BEST_SPEED);
  // Filters do not help palette indices and cost time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // Every index is below the palette size by construction; libpng's check
  // of each row for larger ones costs a pass over the pixels.
  png_set_check_for_invalid_index(png, 0);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

base::Status pngWriter::Write(std::vector<uint8_t>& out, const uint8_t* pix, int w, int h, const uint8_t* rgb,
                              int colours) {
  out.clear();
  const int depth = bitDepth(colours);
  rows_.resize(static_cast<size_t>(h));
  if (depth == 8) {
    for (int y = 0; y < h; y++) rows_[y] = const_cast<uint8_t*>(pix) + static_cast<size_t>(y) * w;
  } else {
    const size_t rowBytes = (static_cast<size_t>(w) * depth + 7) / 8;
    if (packed_.size() < rowBytes * h) packed_.resize(rowBytes * h);
    for (int y = 0; y < h; y++) {
      rows_[y] = packed_.data() + static_cast<size_t>(y) * rowBytes;
      pack(pix + static_cast<size_t>(y) * w, w, depth, rows_[y]);
    }
  }
  png_color palette[256];
  for (int i = 0; i < colours; i++) palette[i] = png_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};

  pngSink sink{&out, false, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
  if (!png) return base::Fail("png: cannot create writer");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return base::Fail("png: cannot create writer");
  }
  png_set_write_fn(png, &sink, writeData, flushData);
  bool ok = writeIndexed(png, info, rows_.data(), w, h, depth, palette, colours);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    out.clear();
    return base::Fail(std::string("png: ") + sink.message);
  }
  if (sink.outOfMemory) {
    out.clear();
    return base::Fail("png: out of memory");
  }
  return {};
}

}  // namespace screen
