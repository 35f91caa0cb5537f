// Binary session messages: exact layouts and the size limits of each kind.
#include <string>

#include <gtest/gtest.h>

#include "protocol/frames.h"

namespace {

using namespace protocol;

std::string bytes(std::initializer_list<unsigned> b) {
  std::string s;
  for (unsigned v : b) s += static_cast<char>(v);
  return s;
}

TEST(FramesTile, HeaderLayout) {
  auto jpeg = EncodeTile(-2, 300, 64, 32, 2560, 1440, "JPG");
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  EXPECT_EQ(*jpeg, bytes({1, 0xFF, 0xFE, 0x01, 0x2C, 0x00, 0x40, 0x00, 0x20, 0x0A, 0x00, 0x05, 0xA0}) + "JPG");

  auto png = EncodePNGTile(0, 0, 32767, 1, -32768, 0, "");
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(*png, bytes({4, 0, 0, 0, 0, 0x7F, 0xFF, 0, 1, 0x80, 0x00, 0, 0}));
}

TEST(FramesTile, Limits) {
  struct Case {
    int w, h;
    size_t image;
    bool ok;
  } cases[] = {
      {512, 256, kMaxTileImage, true},    // 61440 bytes in all
      {512, 256, kMaxTileImage + 1, false},
      {9, 8, kMaxTileImage + 1, false},
      {8, 9, kMaxTileImage + 1, false},
      {8, 8, 200000, true},  // the smallest tiles are sent whatever their size
      {1, 1, kMaxTileImage + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.image));
    std::string image(c.image, 'x');
    for (auto* encode : {&EncodeTile, &EncodePNGTile}) {
      auto msg = encode(0, 0, c.w, c.h, 1920, 1080, image);
      ASSERT_EQ(msg.has_value(), c.ok);
      if (msg) {
        EXPECT_EQ(msg->size(), kTileHeaderSize + c.image);
      }
    }
  }
  EXPECT_FALSE(EncodeTile(32768, 0, 8, 8, 1920, 1080, ""));
  EXPECT_FALSE(EncodeTile(0, 0, 8, 8, 1920, -32769, ""));
}

TEST(FramesFrameEnd, Layout) {
  EXPECT_EQ(EncodeFrameEnd(1), bytes({2, 0, 0, 0, 1}));
  EXPECT_EQ(EncodeFrameEnd(0xDEADBEEF), bytes({2, 0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(FramesChunk, RoundTripAndLimit) {
  struct Case {
    uint32_t id;
    size_t size;
  } cases[] = {{0, 0}, {7, 1}, {0xFFFFFFFF, kMaxChunkData}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    auto msg = EncodeChunk(c.id, data);
    ASSERT_TRUE(msg) << msg.error().message();
    ASSERT_EQ(msg->size(), kChunkHeaderSize + c.size);
    EXPECT_EQ(msg->substr(0, 5), bytes({3, c.id >> 24, (c.id >> 16) & 0xFF, (c.id >> 8) & 0xFF, c.id & 0xFF}));
    auto back = DecodeChunk(*msg);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->ID, c.id);
    EXPECT_EQ(back->Data, data);
  }
  EXPECT_FALSE(EncodeChunk(1, std::string(kMaxChunkData + 1, 'x')));
}

TEST(FramesChunk, Decode) {
  std::string big = bytes({3, 0, 0, 1, 0}) + std::string(65536, 'z');  // viewers may send larger chunks
  struct Case {
    const char* name;
    std::string msg;
    bool ok;
    uint32_t id;
    size_t data;
  } cases[] = {
      {"empty message", "", false, 0, 0},
      {"type only", bytes({3}), false, 0, 0},
      {"four bytes", bytes({3, 0, 0, 1}), false, 0, 0},
      {"five bytes carry no data", bytes({3, 0x01, 0x02, 0x03, 0x04}), true, 0x01020304, 0},
      {"other type", bytes({4, 0, 0, 0, 1, 9}), false, 0, 0},
      {"frame end", bytes({2, 0, 0, 0, 1}), false, 0, 0},
      {"larger than sent here", big, true, 256, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeChunk(c.msg);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->ID, c.id);
    EXPECT_EQ(got->Data.size(), c.data);
  }
}

TEST(FramesVideo, LayoutAndLimit) {
  auto first = EncodeVideoFragment(kVideoKeyFrame, 0x01020304, bytes({0, 0, 0, 1, 0x67}));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, bytes({5, 1, 1, 2, 3, 4, 0, 0, 0, 1, 0x67}));

  auto last = EncodeVideoFragment(kVideoKeyFrame | kVideoLastFragment, 7, "");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(*last, bytes({5, 3, 0, 0, 0, 7}));

  auto full = EncodeVideoFragment(kVideoLastFragment, 1, std::string(kMaxVideoPiece, 'v'));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->size(), 61440u);
  EXPECT_EQ(full->substr(0, 6), bytes({5, 2, 0, 0, 0, 1}));

  EXPECT_FALSE(EncodeVideoFragment(0, 1, std::string(kMaxVideoPiece + 1, 'v')));
}

}  // namespace
