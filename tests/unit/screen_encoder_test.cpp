#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "screen/encoder.h"

namespace {

using platform::Image;
using screen::Rect;

// ---- pictures ----

Image flatImage(int w, int h, uint32_t rgb, int padding = 0) {
  Image img;
  img.Width = w;
  img.Height = h;
  img.Stride = w * 4 + padding;
  img.Pix.assign(static_cast<size_t>(img.Stride) * h, 0xEE);  // padding stays 0xEE
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = img.Pix.data() + static_cast<size_t>(y) * img.Stride + x * 4;
      p[0] = rgb >> 16, p[1] = rgb >> 8, p[2] = rgb, p[3] = 0xFF;
    }
  return img;
}

uint8_t* at(Image& img, int x, int y) { return img.Pix.data() + static_cast<size_t>(y) * img.Stride + x * 4; }
const uint8_t* at(const Image& img, int x, int y) {
  return img.Pix.data() + static_cast<size_t>(y) * img.Stride + x * 4;
}

void fill(Image& img, Rect r, const std::function<uint32_t(int, int)>& colour) {
  for (int y = r.Y0; y < r.Y1; y++)
    for (int x = r.X0; x < r.X1; x++) {
      uint32_t c = colour(x, y);
      uint8_t* p = at(img, x, y);
      p[0] = c >> 16, p[1] = c >> 8, p[2] = c;
    }
}

// Smooth photo-like content: gradients with mild noise, far more than 256
// colours.
void photo(Image& img, Rect r, uint32_t seed) {
  std::mt19937 rng(seed);
  auto wave = [](int v) { return v % 512 < 256 ? v % 512 : 511 - v % 512; };
  fill(img, r, [&](int x, int y) {
    int n = static_cast<int>(rng() % 9) - 4;
    int red = std::clamp(wave(x) + n, 0, 255), green = std::clamp(wave(y) + n, 0, 255);
    int blue = std::clamp(wave((x + y) / 2) + n, 0, 255);
    return static_cast<uint32_t>(red << 16 | green << 8 | blue);
  });
}

// Random pixels drawn from the first `colours` entries of a fixed colour list.
void noise(Image& img, Rect r, uint32_t seed, int colours) {
  std::mt19937 rng(seed);
  fill(img, r, [&](int, int) {
    uint32_t i = rng() % colours;
    return (i * 0x3A1F27u + 0x102030u) & 0xFFFFFF;
  });
}

// ---- tile messages ----

struct Tile {
  int type = 0;
  Rect r;
  int imageW = 0, imageH = 0;
  std::vector<uint8_t> data;
};

int get16(const std::string& m, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(m[i]) << 8 | static_cast<uint8_t>(m[i + 1]));
}

Tile parse(const std::string& m) {
  Tile t;
  EXPECT_GE(m.size(), 13u);
  if (m.size() < 13) return t;
  t.type = static_cast<uint8_t>(m[0]);
  int x = get16(m, 1), y = get16(m, 3);
  t.r = Rect{x, y, x + get16(m, 5), y + get16(m, 7)};
  t.imageW = get16(m, 9);
  t.imageH = get16(m, 11);
  t.data.assign(m.begin() + 13, m.end());
  return t;
}

std::vector<Tile> encode(screen::Encoder& enc, const Image& img) {
  auto msgs = enc.Encode(img);
  EXPECT_TRUE(msgs.has_value()) << (msgs ? "" : msgs.error().message());
  std::vector<Tile> tiles;
  if (!msgs) return tiles;
  for (const auto& m : *msgs) {
    EXPECT_LE(m.size(), 61440u);
    tiles.push_back(parse(m));
    EXPECT_EQ(tiles.back().imageW, img.Width);
    EXPECT_EQ(tiles.back().imageH, img.Height);
  }
  return tiles;
}

std::vector<Rect> rects(const std::vector<Tile>& tiles) {
  std::vector<Rect> out;
  for (const auto& t : tiles) out.push_back(t.r);
  return out;
}

// Fails unless the tiles cover exactly the area a, each pixel once.
void expectCoverExactly(const std::vector<Tile>& tiles, Rect a, int imageW, int imageH) {
  std::vector<int> hits(static_cast<size_t>(imageW) * imageH, 0);
  for (const auto& t : tiles)
    for (int y = t.r.Y0; y < t.r.Y1; y++)
      for (int x = t.r.X0; x < t.r.X1; x++) hits[static_cast<size_t>(y) * imageW + x]++;
  int wrong = 0;
  for (int y = 0; y < imageH; y++)
    for (int x = 0; x < imageW; x++) {
      bool inside = x >= a.X0 && x < a.X1 && y >= a.Y0 && y < a.Y1;
      wrong += hits[static_cast<size_t>(y) * imageW + x] != (inside ? 1 : 0);
    }
  EXPECT_EQ(wrong, 0) << "pixels covered wrongly";
}

// The decoded RGBA pixels of a tile, tight rows.
std::vector<uint8_t> decode(const Tile& t) {
  const int w = t.r.Dx(), h = t.r.Dy();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  if (t.type == protocol::kPNGTile) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&pi, t.data.data(), t.data.size())) << pi.message;
    EXPECT_EQ(static_cast<int>(pi.width), w);
    EXPECT_EQ(static_cast<int>(pi.height), h);
    EXPECT_TRUE(pi.format & PNG_FORMAT_FLAG_COLORMAP) << "not an indexed PNG";
    pi.format = PNG_FORMAT_RGBA;
    if (static_cast<int>(pi.width) != w || static_cast<int>(pi.height) != h ||
        !png_image_finish_read(&pi, nullptr, out.data(), w * 4, nullptr))
      ADD_FAILURE() << "png decode: " << pi.message;
    png_image_free(&pi);
  } else {
    EXPECT_EQ(t.type, protocol::kJPEGTile);
    tjhandle d = tjInitDecompress();
    int jw = 0, jh = 0, samp = 0, cs = 0;
    EXPECT_EQ(tjDecompressHeader3(d, t.data.data(), t.data.size(), &jw, &jh, &samp, &cs), 0);
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    if (jw == w && jh == h) {
      EXPECT_EQ(tjDecompress2(d, t.data.data(), t.data.size(), out.data(), w, w * 4, h, TJPF_RGBA, 0), 0);
    }
    tjDestroy(d);
  }
  return out;
}

struct Diff {
  int max = 0;
  double mean = 0;
};

// Largest and mean per-channel difference between a tile and the image.
Diff compare(const Tile& t, const Image& img) {
  std::vector<uint8_t> px = decode(t);
  Diff d;
  long sum = 0;
  const int w = t.r.Dx();
  for (int y = 0; y < t.r.Dy(); y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        int e = std::abs(px[(static_cast<size_t>(y) * w + x) * 4 + c] - at(img, t.r.X0 + x, t.r.Y0 + y)[c]);
        d.max = std::max(d.max, e);
        sum += e;
      }
  d.mean = static_cast<double>(sum) / (static_cast<double>(w) * t.r.Dy() * 3);
  return d;
}

// The first value (DC) of the first quantisation table of a JPEG, which
// identifies the quality it was written with.
int lumaDC(const std::vector<uint8_t>& jpeg) {
  size_t i = 2;  // after SOI
  while (i + 5 < jpeg.size() && jpeg[i] == 0xFF) {
    if (jpeg[i + 1] == 0xDB) return jpeg[i + 5];
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return -1;
}

// libjpeg's scaling of the standard luminance DC value 16 for a quality.
int expectedLumaDC(int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

std::vector<Rect> fullGrid(int w, int h) {
  std::vector<Rect> out;
  for (int y = 0; y < h; y += 256)
    for (int x = 0; x < w; x += 512) out.push_back(Rect{x, y, std::min(x + 512, w), std::min(y + 256, h)});
  return out;
}

// ---- the viewer's side ----

Image fixture(const std::string& name) {
  const std::string path = std::string(AV_FIXTURE_IMAGES) + "/" + name;
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  Image img;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) {
    ADD_FAILURE() << path << ": " << pi.message;
    return img;
  }
  pi.format = PNG_FORMAT_RGBA;
  img.Width = static_cast<int>(pi.width);
  img.Height = static_cast<int>(pi.height);
  img.Stride = img.Width * 4;
  img.Pix.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.Pix.data(), img.Stride, nullptr)) ADD_FAILURE() << path << ": " << pi.message;
  return img;
}

// The cells (index row × cols + column) in which two pictures differ,
// found pixel by pixel.
std::set<int> differingCells(const Image& a, const Image& b) {
  const int cols = (a.Width + 31) / 32;
  std::set<int> out;
  for (int y = 0; y < a.Height; y++)
    for (int x = 0; x < a.Width; x++)
      if (!std::equal(at(a, x, y), at(a, x, y) + 3, at(b, x, y))) out.insert(y / 32 * cols + x / 32);
  return out;
}

std::set<int> coveredCells(const std::vector<Tile>& tiles, int width) {
  const int cols = (width + 31) / 32;
  std::set<int> out;
  for (const auto& t : tiles)
    for (int y = t.r.Y0; y < t.r.Y1; y += 32)
      for (int x = t.r.X0; x < t.r.X1; x += 32) out.insert(y / 32 * cols + x / 32);
  return out;
}

// The picture a viewer draws from the tiles, and which of its pixels came
// from a PNG.
struct Viewer {
  Image pic;
  std::vector<uint8_t> lossless;

  void draw(const std::vector<Tile>& tiles) {
    for (const auto& t : tiles) {
      if (pic.Width != t.imageW || pic.Height != t.imageH) {
        pic = flatImage(t.imageW, t.imageH, 0);
        lossless.assign(static_cast<size_t>(t.imageW) * t.imageH, 0);
      }
      std::vector<uint8_t> px = decode(t);
      for (int y = 0; y < t.r.Dy(); y++) {
        std::copy_n(px.data() + static_cast<size_t>(y) * t.r.Dx() * 4, t.r.Dx() * 4, at(pic, t.r.X0, t.r.Y0 + y));
        std::fill_n(lossless.begin() + static_cast<size_t>(t.r.Y0 + y) * pic.Width + t.r.X0, t.r.Dx(),
                    t.type == protocol::kPNGTile);
      }
    }
  }

  // Fails unless the picture shows img: exactly where PNG tiles drew, and
  // close where JPEG tiles did.
  void expectShows(const Image& img) const {
    ASSERT_EQ(pic.Width, img.Width);
    ASSERT_EQ(pic.Height, img.Height);
    long wrong = 0, jpegPixels = 0;
    double jpegError = 0;
    for (int y = 0; y < img.Height; y++)
      for (int x = 0; x < img.Width; x++) {
        const uint8_t* a = at(pic, x, y);
        const uint8_t* b = at(img, x, y);
        if (lossless[static_cast<size_t>(y) * img.Width + x]) {
          wrong += !std::equal(a, a + 3, b);
        } else {
          jpegPixels++;
          for (int c = 0; c < 3; c++) jpegError += std::abs(a[c] - b[c]);
        }
      }
    EXPECT_EQ(wrong, 0) << "pixels of PNG tiles that differ";
    if (jpegPixels > 0) {
      EXPECT_LT(jpegError / (3.0 * jpegPixels), 4.0) << "mean error of JPEG pixels";
    }
  }
};

// Every cell that changed is sent, and no other (quality 60: nothing is
// refined later), and the viewer's picture follows the screen: desktop
// pictures, text, and single pixels on both sides of every boundary between
// cell rows and at the corners, wherever the work is split between workers.
TEST(ScreenEncoder, ViewerPictureFollowsTheScreen) {
  const Image desktop = fixture("desktop.png");
  ASSERT_EQ(desktop.Width, 1920);
  std::vector<Image> frames = {desktop, fixture("desktop-onecell.png"), desktop, fixture("desktop-scrolled.png"),
                               fixture("dense-text.png"), desktop};
  struct Change {
    const char* name;
    std::vector<std::pair<int, int>> pixels;
  };
  std::vector<Change> changes = {{"corners", {{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}}}, {"last rows of cells", {}},
                                 {"first rows of cells", {}}, {"one cell far right", {{1900, 700}}}};
  for (int k = 1; k * 32 < 1080; k++) {
    changes[1].pixels.push_back({k * 97 % 1920, k * 32 - 1});
    changes[2].pixels.push_back({k * 53 % 1920, k * 32});
  }
  for (const auto& c : changes) {
    Image img = desktop;
    for (auto [x, y] : c.pixels) at(img, x, y)[1] ^= 0x5A;
    frames.push_back(std::move(img));
  }

  auto enc = screen::NewEncoder(60);
  Viewer viewer;
  const Image* before = nullptr;
  for (size_t i = 0; i < frames.size(); i++) {
    SCOPED_TRACE("frame " + std::to_string(i) +
                 (i + changes.size() >= frames.size() ? std::string(": ") + changes[i + changes.size() - frames.size()].name
                                                      : std::string()));
    auto tiles = encode(enc, frames[i]);
    if (before) {
      EXPECT_EQ(coveredCells(tiles, 1920), differingCells(*before, frames[i]));
    }
    viewer.draw(tiles);
    viewer.expectShows(frames[i]);
    before = &frames[i];
  }
}

// ---- behaviour ----

TEST(ScreenEncoder, WholeImageAtStartAfterResetAndAfterResize) {
  Image img = flatImage(1920, 1080, 0x2B579A);
  fill(img, Rect{100, 100, 900, 700}, [](int, int y) { return y % 18 < 2 ? 0x000000u : 0xFFFFFFu; });
  photo(img, Rect{1000, 200, 1700, 900}, 1);
  Image small = flatImage(1280, 720, 0x2B579A);

  auto enc = screen::NewEncoder(90);
  // 60 × 34 cells: runs of 16 cells, stacks of 8 rows, the last one 56 pixels
  // high (one full row of cells and one of 24 pixels).
  EXPECT_EQ(rects(encode(enc, img)), fullGrid(1920, 1080));

  enc.Reset();
  EXPECT_EQ(rects(encode(enc, img)), fullGrid(1920, 1080));
  EXPECT_EQ(rects(encode(enc, small)), fullGrid(1280, 720));
  EXPECT_EQ(rects(encode(enc, img)), fullGrid(1920, 1080));
}

TEST(ScreenEncoder, UnchangedImageGivesNothing) {
  Image img = flatImage(300, 200, 0xF0F0F0);
  photo(img, Rect{20, 20, 280, 180}, 2);
  auto enc = screen::NewEncoder(60);  // nothing lossy to refine later
  ASSERT_FALSE(encode(enc, img).empty());

  // Same pixels, other row padding.
  Image padded = flatImage(300, 200, 0, 12);
  for (int y = 0; y < 200; y++) std::copy_n(at(img, 0, y), 300 * 4, at(padded, 0, y));
  EXPECT_TRUE(encode(enc, img).empty());
  EXPECT_TRUE(encode(enc, padded).empty());

  // The remembered picture is still the one encoded first.
  at(padded, 150, 100)[1] ^= 0x40;
  EXPECT_EQ(rects(encode(enc, padded)), (std::vector<Rect>{{128, 96, 160, 128}}));
}

TEST(ScreenEncoder, OnePixelSendsOnlyItsCell) {
  struct Case {
    int x, y;
    Rect cell;
  } cases[] = {
      {0, 0, {0, 0, 32, 32}},
      {1000, 500, {992, 480, 1024, 512}},
      {1919, 1079, {1888, 1056, 1920, 1080}},  // cut at both edges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    Image img = flatImage(1920, 1080, 0x336699);
    auto enc = screen::NewEncoder(90);
    encode(enc, img);

    at(img, c.x, c.y)[0] = 0xFF;
    auto tiles = encode(enc, img);
    ASSERT_EQ(rects(tiles), std::vector<Rect>{c.cell});
    EXPECT_EQ(tiles[0].type, protocol::kPNGTile);
    EXPECT_EQ(compare(tiles[0], img).max, 0);

    // Changing it back sends the cell again: the change was remembered.
    at(img, c.x, c.y)[0] = 0x33;
    EXPECT_EQ(rects(encode(enc, img)), std::vector<Rect>{c.cell});
  }
}

TEST(ScreenEncoder, ChangedCellsMergeIntoRectangles) {
  struct Cell {
    int col, row;
  };
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::vector<Rect> want;  // in the order the rectangles close
  };
  auto run = [](int row, int from, int to) {
    std::vector<Cell> out;
    for (int c = from; c < to; c++) out.push_back({c, row});
    return out;
  };
  std::vector<Cell> lShape = run(0, 0, 20), column;
  for (Cell c : run(1, 0, 16)) lShape.push_back(c);
  for (int r = 0; r < 10; r++) column.push_back({3, r});
  const Case cases[] = {
      // Row 0 is cut into 16 + 4 cells; the 16 continue into row 1, the 4
      // close first.
      {"runs continue downwards", lShape, {{512, 0, 640, 32}, {0, 0, 512, 64}}},
      {"stacks of at most 8 rows", column, {{96, 0, 128, 256}, {96, 256, 128, 320}}},
      {"separate cells", {{1, 4}, {5, 4}}, {{32, 128, 64, 160}, {160, 128, 192, 160}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image img = flatImage(1024, 1024, 0xFFFFFF);
    auto enc = screen::NewEncoder(90);
    encode(enc, img);
    for (Cell cell : c.cells) at(img, cell.col * 32 + 5, cell.row * 32 + 7)[2] = 0;
    EXPECT_EQ(rects(encode(enc, img)), c.want);
  }
}

TEST(ScreenEncoder, PaletteHoldsAtMost256Colours) {
  // 512 × 256 is exactly one rectangle; each row has a colour of its own.
  auto bands = [](int extra) {
    Image img = flatImage(512, 256, 0);
    fill(img, Rect{0, 0, 512, 256}, [](int, int y) { return static_cast<uint32_t>(y << 16 | (255 - y) << 8 | 0x40); });
    if (extra) fill(img, Rect{7, 7, 8, 8}, [](int, int) { return 0x123456u; });
    return img;
  };
  struct Case {
    int extra;
    int type;
  } cases[] = {{0, protocol::kPNGTile}, {1, protocol::kJPEGTile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra ? "257 colours" : "256 colours");
    Image img = bands(c.extra);
    auto enc = screen::NewEncoder(90);
    auto tiles = encode(enc, img);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].type, c.type);
    Diff d = compare(tiles[0], img);  // decodes JPEG as well
    if (c.type == protocol::kPNGTile) {
      EXPECT_EQ(d.max, 0);
    }
  }
}

// A dark ring on white, its edges smoothed over a few shades, like one
// letter "o" of screen text.
void ring(Image& img, Rect r) {
  const double cx = (r.X0 + r.X1) / 2.0, cy = (r.Y0 + r.Y1) / 2.0;
  fill(img, r, [&](int x, int y) {
    double d = std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - 7.0);
    int ink = static_cast<int>(std::clamp(2.0 - d, 0.0, 1.0) * 6) * 0x2A2A2A;  // 7 shades
    return static_cast<uint32_t>(0xFFFFFF - ink);
  });
}

TEST(ScreenEncoder, PNGOnlyUpTo15PercentOfTheRawSize) {
  // A PNG may take w · h · 3 · 15 / 100 bytes: 1843 for 64 × 64, 460 for a
  // 32 × 32 cell. Random pixels of 2 colours need about 660 bytes, of 4
  // about 1100, of 16 over 2048.
  struct Case {
    const char* name;
    int side;
    std::function<void(Image&)> draw;
    int type;
    bool overFivePercent;  // the PNG is larger than w · h · 3 / 20
  } cases[] = {
      {"flat", 64, [](Image&) {}, protocol::kPNGTile, false},
      {"16-colour stripes", 64,
       [](Image& img) { fill(img, Rect{0, 0, 64, 64}, [](int x, int) { return static_cast<uint32_t>(x % 16 * 0x0F0F0F); }); },
       protocol::kPNGTile, false},
      {"2 random colours", 64, [](Image& img) { noise(img, Rect{0, 0, 64, 64}, 3, 2); }, protocol::kPNGTile, true},
      {"4 random colours", 64, [](Image& img) { noise(img, Rect{0, 0, 64, 64}, 3, 4); }, protocol::kPNGTile, true},
      {"16 random colours", 64, [](Image& img) { noise(img, Rect{0, 0, 64, 64}, 3, 16); }, protocol::kJPEGTile, false},
      {"smoothed letter in a cell", 32, [](Image& img) { ring(img, Rect{0, 0, 32, 32}); }, protocol::kPNGTile, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image img = flatImage(c.side, c.side, 0);
    c.draw(img);
    auto enc = screen::NewEncoder(90);
    auto tiles = encode(enc, img);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].type, c.type);
    const size_t raw = static_cast<size_t>(c.side) * c.side * 3;
    if (tiles[0].type == protocol::kPNGTile) {
      EXPECT_LE(tiles[0].data.size() * 100, raw * 15);
      EXPECT_EQ(tiles[0].data.size() * 20 > raw, c.overFivePercent) << tiles[0].data.size() << " bytes";
      EXPECT_EQ(compare(tiles[0], img).max, 0);
    }
  }
}

TEST(ScreenEncoder, PNGTilesOfEveryBitDepthDecodeExactly) {
  // 1, 2, 4 and 8 bits a pixel, rows that end inside a byte.
  const int colourCounts[] = {2, 3, 4, 5, 16, 17, 255};
  const int widths[] = {37, 509, 510, 511};
  for (int colours : colourCounts) {
    for (int w : widths) {
      SCOPED_TRACE(std::to_string(colours) + " colours, " + std::to_string(w) + " wide");
      Image img = flatImage(w, 64, 0);
      fill(img, Rect{0, 0, w, 64},
           [&](int x, int y) { return static_cast<uint32_t>((x / 3 + y / 4) % colours * 0x010305 + 0x102030); });
      auto enc = screen::NewEncoder(90);
      auto tiles = encode(enc, img);
      ASSERT_EQ(tiles.size(), 1u);
      EXPECT_EQ(tiles[0].type, protocol::kPNGTile);
      EXPECT_EQ(compare(tiles[0], img).max, 0);
    }
  }
}

// Checks that tiles[i...] are r, or r split by the halving rule (taller
// than wide: top and bottom, else left and right), in order.
void expectSplitOf(Rect r, const std::vector<Tile>& tiles, size_t& i) {
  ASSERT_LT(i, tiles.size());
  if (tiles[i].r == r) {
    i++;
    return;
  }
  ASSERT_FALSE(r.Dx() <= 8 && r.Dy() <= 8) << "tiny rectangle split";
  Rect a = r, b = r;
  if (r.Dy() > r.Dx())
    a.Y1 = b.Y0 = r.Y0 + r.Dy() / 2;
  else
    a.X1 = b.X0 = r.X0 + r.Dx() / 2;
  expectSplitOf(a, tiles, i);
  expectSplitOf(b, tiles, i);
}

TEST(ScreenEncoder, OversizedTilesAreSplitUntilTheyFit) {
  // 1024 cells, 128 of them changed: not busy, so the noise goes out at
  // quality 95, about four times too big for one message.
  Image img = flatImage(1024, 1024, 0x808080);
  auto enc = screen::NewEncoder(95);
  encode(enc, img);
  Rect area{256, 256, 768, 512};
  noise(img, area, 4, 1 << 24);
  auto tiles = encode(enc, img);
  // 512 × 256 into two squares, each square into a left and a right half.
  ASSERT_GE(tiles.size(), 4u);
  EXPECT_EQ(tiles[0].r.X1, 384);
  size_t i = 0;
  expectSplitOf(area, tiles, i);
  EXPECT_EQ(i, tiles.size());
  for (const auto& t : tiles) {
    EXPECT_EQ(t.type, protocol::kJPEGTile);
    EXPECT_LE(t.data.size(), protocol::kMaxTileImage);
  }
}

TEST(ScreenEncoder, BusyCellsGoOutAtSixtyAndAreRefinedLater) {
  // 32 × 16 cells.
  const int W = 1024, H = 512;
  Image img = flatImage(W, H, 0xFFFFFF);
  auto enc = screen::NewEncoder(90);
  encode(enc, img);

  // Everything changes twice: busy, so quality 60 and no refinement.
  for (uint32_t seed : {5u, 6u}) {
    photo(img, Rect{0, 0, W, H}, seed);
    auto tiles = encode(enc, img);
    expectCoverExactly(tiles, Rect{0, 0, W, H}, W, H);
    for (const auto& t : tiles) {
      ASSERT_EQ(t.type, protocol::kJPEGTile);
      EXPECT_EQ(lumaDC(t.data), expectedLumaDC(60));
    }
  }

  // Calm: 96 lossy cells per picture, lowest index first (three rows of 32
  // cells), at the target quality; then nothing is left to refine.
  for (int k = 0; k < 6; k++) {
    SCOPED_TRACE("refinement " + std::to_string(k));
    auto tiles = encode(enc, img);
    expectCoverExactly(tiles, Rect{0, 96 * k, W, std::min(96 * k + 96, H)}, W, H);
    for (const auto& t : tiles) {
      ASSERT_EQ(t.type, protocol::kJPEGTile);
      EXPECT_EQ(lumaDC(t.data), expectedLumaDC(90));
      EXPECT_LT(compare(t, img).mean, 3.0);
    }
  }
  EXPECT_TRUE(encode(enc, img).empty());
}

TEST(ScreenEncoder, TargetOfSixtyOrLessIsNeverLossy) {
  Image img = flatImage(1024, 512, 0xFFFFFF);
  auto enc = screen::NewEncoder(50);
  encode(enc, img);
  photo(img, Rect{0, 0, 1024, 512}, 7);
  auto tiles = encode(enc, img);
  ASSERT_FALSE(tiles.empty());
  for (const auto& t : tiles) EXPECT_EQ(lumaDC(t.data), expectedLumaDC(50));
  EXPECT_TRUE(encode(enc, img).empty());
}

TEST(ScreenEncoder, QualityIsClampedTo10Through95) {
  struct Case {
    int quality, used;
  } cases[] = {{-3, 10}, {5, 10}, {10, 10}, {42, 42}, {95, 95}, {100, 95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(screen::ClampQuality(c.quality), c.used);

    // A small photographic change (not busy) goes out at the clamped quality.
    Image img = flatImage(512, 512, 0);
    auto enc = screen::NewEncoder(c.quality);
    encode(enc, img);
    photo(img, Rect{64, 64, 128, 128}, 8);
    auto tiles = encode(enc, img);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(lumaDC(tiles[0].data), expectedLumaDC(c.used));
  }
}

TEST(ScreenEncoder, TilesDecodeToTheImage) {
  // A desktop-like picture with padded rows: window, text strokes, a photo.
  Image img = flatImage(640, 480, 0x1E1E1E, 16);
  fill(img, Rect{40, 30, 600, 300}, [](int, int) { return 0xFAFAFAu; });
  fill(img, Rect{60, 60, 580, 280}, [](int x, int y) { return (y % 14 < 2 && x % 9 < 6) ? 0x202020u : 0xFAFAFAu; });
  photo(img, Rect{50, 320, 620, 470}, 9);
  auto enc = screen::NewEncoder(90);
  auto tiles = encode(enc, img);
  expectCoverExactly(tiles, Rect{0, 0, 640, 480}, 640, 480);
  int png = 0, jpeg = 0;
  for (const auto& t : tiles) {
    SCOPED_TRACE(std::to_string(t.r.X0) + "," + std::to_string(t.r.Y0));
    Diff d = compare(t, img);
    if (t.type == protocol::kPNGTile) {
      png++;
      EXPECT_EQ(d.max, 0);
    } else {
      jpeg++;
      EXPECT_LT(d.mean, 4.0);
    }
  }
  EXPECT_GT(png, 0);
  EXPECT_GT(jpeg, 0);
}

TEST(ScreenEncoder, RejectsPixelBuffersThatDoNotFit) {
  struct Case {
    const char* name;
    int w, h, stride;
    size_t bytes;
  } cases[] = {
      {"short buffer", 64, 64, 256, 256 * 63},
      {"stride below width", 64, 64, 200, 256 * 64},
      {"too wide for a tile header", 40000, 1, 160000, 160000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image img;
    img.Width = c.w, img.Height = c.h, img.Stride = c.stride;
    img.Pix.assign(c.bytes, 0);
    auto enc = screen::NewEncoder(90);
    EXPECT_FALSE(enc.Encode(img).has_value());
  }
}

}  // namespace
