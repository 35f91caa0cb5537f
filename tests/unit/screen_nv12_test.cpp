// The frame converter: its samples against the BT.709 integer formulas
// worked out here on their own, and which sections it rewrites.
#include <gtest/gtest.h>

#include <random>

#include "screen/nv12.h"

// The kernel for processors without AVX2, which this machine may not pick.
void nv12RowsBase(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, uint8_t*, uint8_t*);

namespace {

platform::Image picture(int w, int h, uint32_t rgba = 0) {
  platform::Image img{w, h, w * 4 + 8, {}};  // a stride wider than the row, as captures have
  img.Pix.resize(static_cast<size_t>(img.Stride) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) img.Pix[y * img.Stride + x * 4 + c] = static_cast<uint8_t>(rgba >> (8 * c));
  return img;
}

void randomize(platform::Image& img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : img.Pix) b = static_cast<uint8_t>(rng());
}

uint8_t* px(platform::Image& img, int x, int y) { return &img.Pix[y * img.Stride + x * 4]; }

// floor(a / b) for b > 0, written without shifts.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The expected NV12 frame of a whole picture.
std::vector<uint8_t> reference(const platform::Image& img) {
  const int w = img.Width / 2 * 2, h = img.Height / 2 * 2;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  auto at = [&](int x, int y, int c) { return int(img.Pix[y * img.Stride + x * 4 + c]); };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      out[y * w + x] = uint8_t((47 * at(x, y, 0) + 157 * at(x, y, 1) + 16 * at(x, y, 2) + 128) / 256 + 16);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      int m[3];
      for (int c = 0; c < 3; c++)
        m[c] = (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c) + 2) / 4;
      int cb = floorDiv(-26 * m[0] - 87 * m[1] + 113 * m[2] + 128, 256) + 128;
      int cr = floorDiv(112 * m[0] - 102 * m[1] - 10 * m[2] + 128, 256) + 128;
      out[w * h + (y / 2) * w + x] = uint8_t(std::clamp(cb, 16, 240));
      out[w * h + (y / 2) * w + x + 1] = uint8_t(std::clamp(cr, 16, 240));
    }
  return out;
}

std::vector<uint8_t> bytes(const screen::NV12Frame& f) { return {f.Data.begin(), f.Data.end()}; }

TEST(Converter, PinnedAndPureColours) {
  struct Case {
    const char* name;
    uint32_t rgba;  // R in the low byte
    int y, cb, cr;
  };
  // White, black and red as pinned; the rest from the formulas by hand.
  const Case cases[] = {
      {"white", 0xFFFFFFFF, 235, 128, 128}, {"black", 0xFF000000, 16, 128, 128},
      {"red", 0xFF0000FF, 63, 102, 240},    {"green", 0xFF00FF00, 172, 41, 26},
      {"blue", 0xFFFF0000, 32, 240, 118},   {"grey 128", 0xFF808080, 126, 128, 128},
      {"grey 1", 0x00010101, 17, 128, 128}, {"grey 254", 0x12FEFEFE, 234, 128, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen::Converter conv;
    auto img = picture(6, 4, c.rgba);
    auto f = conv.Update(img);
    ASSERT_EQ(f.Width, 6);
    ASSERT_EQ(f.Height, 4);
    ASSERT_EQ(f.Data.size(), 36u);
    EXPECT_TRUE(f.Changed);
    EXPECT_EQ(bytes(f), reference(img));
    EXPECT_EQ(f.Data[0], c.y);
    EXPECT_EQ(f.Data[23], c.y);
    EXPECT_EQ(f.Data[24], c.cb);
    EXPECT_EQ(f.Data[25], c.cr);
    EXPECT_EQ(f.Data[34], c.cb);
    EXPECT_EQ(f.Data[35], c.cr);
  }
}

TEST(Converter, SizesAndRandomPicturesMatchTheFormulas) {
  struct Case {
    int w, h, fw, fh;
  };
  // 1920 × 1080 has many sections, so every worker thread takes some.
  const Case cases[] = {{2, 2, 2, 2},       {3, 3, 2, 2},          {33, 65, 32, 64},   {70, 31, 70, 30},
                        {1366, 768, 1366, 768}, {1365, 767, 1364, 766}, {1920, 1080, 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    screen::Converter conv;
    auto img = picture(c.w, c.h);
    randomize(img, c.w * 7 + c.h);
    auto f = conv.Update(img);
    ASSERT_EQ(f.Width, c.fw);
    ASSERT_EQ(f.Height, c.fh);
    ASSERT_EQ(f.Data.size(), size_t(c.fw) * c.fh * 3 / 2);
    EXPECT_EQ(bytes(f), reference(img));
    // A second picture of the same size, all new, through the same buffers.
    randomize(img, c.w * 11 + c.h);
    f = conv.Update(img);
    EXPECT_TRUE(f.Changed);
    EXPECT_EQ(bytes(f), reference(img));
  }
  EXPECT_EQ(screen::Converter().Update(picture(1366, 768)).Data.size(), 1573632u);
}

// Both kernels, whichever the processor gets, against the formulas; widths
// that leave a tail after the vector steps.
TEST(Converter, KernelsMatchTheFormulas) {
  using kernel = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, uint8_t*, uint8_t*);
  const std::pair<const char*, kernel> kernels[] = {{"chosen", screen::ConvertRowPair}, {"base", nv12RowsBase}};
  for (auto [name, k] : kernels)
    for (int w : {2, 30, 32, 66, 1366}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(w));
      auto img = picture(w, 2);
      randomize(img, w);
      std::vector<uint8_t> out(size_t(w) * 3), keep(size_t(img.Stride) * 2);
      k(&img.Pix[0], &img.Pix[img.Stride], &out[0], &out[w], &out[2 * w], w, &keep[0], &keep[img.Stride]);
      EXPECT_EQ(out, reference(img));
      EXPECT_TRUE(std::equal(keep.begin(), keep.begin() + w * 4, img.Pix.begin()));
      EXPECT_TRUE(std::equal(keep.begin() + img.Stride, keep.begin() + img.Stride + w * 4, img.Pix.begin() + img.Stride));
    }
}

TEST(Converter, TooSmallGivesNoFrame) {
  for (auto [w, h] : {std::pair{1, 1000}, {1000, 1}, {1, 1}, {0, 0}}) {
    screen::Converter conv;
    auto f = conv.Update(picture(w, h, 0xFFFFFFFF));
    EXPECT_TRUE(f.Data.empty()) << w << "x" << h;
    EXPECT_EQ(f.Width, 0);
    EXPECT_EQ(f.Height, 0);
  }
}

TEST(Converter, UnchangedPictureRewritesNothing) {
  screen::Converter conv;
  auto img = picture(100, 70);
  randomize(img, 1);
  auto first = bytes(conv.Update(img));
  auto f = conv.Update(img);
  // Spoil the converter's buffer: an unchanged picture must leave it alone.
  auto* data = const_cast<uint8_t*>(f.Data.data());
  data[0] ^= 0xFF;
  data[f.Data.size() - 1] ^= 0xFF;
  f = conv.Update(img);
  EXPECT_FALSE(f.Changed);
  EXPECT_TRUE(conv.Dirty().empty());
  EXPECT_EQ(f.Data[0], first[0] ^ 0xFF);
  EXPECT_EQ(f.Data[f.Data.size() - 1], first.back() ^ 0xFF);
  // The last column and row of an odd picture are not part of the frame.
  auto odd = picture(101, 71);
  randomize(odd, 2);
  screen::Converter oddConv;
  oddConv.Update(odd);
  for (int y = 0; y < 71; y++) px(odd, 100, y)[1] ^= 0x55;
  for (int x = 0; x < 101; x++) px(odd, x, 70)[0] ^= 0x55;
  EXPECT_FALSE(oddConv.Update(odd).Changed);
}

TEST(Converter, OneBlockChangeRewritesOneSection) {
  screen::Converter conv;
  auto img = picture(200, 100);  // 7 × 4 sections, the last ones cut
  randomize(img, 3);
  auto before = bytes(conv.Update(img));
  struct Case {
    int x, y;  // the changed 2 × 2 block's top-left pixel
    int section;
  };
  const Case cases[] = {{0, 0, 0}, {40, 10, 1}, {198, 98, 27}, {64, 32, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    for (int dy = 0; dy < 2; dy++)
      for (int dx = 0; dx < 2; dx++) px(img, c.x + dx, c.y + dy)[2] ^= 0x80;
    auto f = conv.Update(img);
    EXPECT_TRUE(f.Changed);
    EXPECT_EQ(conv.Dirty(), std::vector<int>{c.section});
    auto want = reference(img);
    EXPECT_EQ(bytes(f), want);
    // Only the block's four luma samples and its chroma pair moved.
    int moved = 0;
    for (size_t i = 0; i < want.size(); i++) moved += want[i] != before[i];
    EXPECT_LE(moved, 6);
    EXPECT_GE(moved, 1);
    before = want;
  }
  conv.Reset();
  auto f = conv.Update(img);
  EXPECT_TRUE(f.Changed);
  EXPECT_EQ(conv.Dirty().size(), 28u);
  EXPECT_EQ(bytes(f), reference(img));
}

TEST(Converter, SizeChangeStartsOver) {
  screen::Converter conv;
  auto a = picture(64, 64, 0xFFFFFFFF);
  conv.Update(a);
  auto b = picture(65, 64, 0xFFFFFFFF);  // same frame size, other bounds
  auto f = conv.Update(b);
  EXPECT_TRUE(f.Changed);
  EXPECT_EQ(conv.Dirty().size(), 4u);
  auto c = picture(96, 32);
  randomize(c, 4);
  f = conv.Update(c);
  EXPECT_EQ(f.Width, 96);
  EXPECT_EQ(bytes(f), reference(c));
}

}  // namespace
