#include "protocol/frames.h"

#include <cstdint>

namespace protocol {

namespace {

void put16(std::string& out, int v) {
  auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  out += static_cast<char>(u >> 8);
  out += static_cast<char>(u & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

bool fits16(int v) { return v >= INT16_MIN && v <= INT16_MAX; }

std::string tooLarge(std::string_view what, size_t n, size_t limit) {
  return std::string(what) + " too large: " + std::to_string(n) + " bytes (limit " +
         std::to_string(limit) + ")";
}

// The common header writer of both tile kinds.
base::Result<std::string> encodeTile(uint8_t type, int x, int y, int w, int h, int imageW,
                                     int imageH, std::string_view image) {
  for (int v : {x, y, w, h, imageW, imageH}) {
    if (!fits16(v)) return base::Fail("tile geometry out of range: " + std::to_string(v));
  }
  if (image.size() > kMaxTileImage && (w > 8 || h > 8))
    return base::Fail(tooLarge("tile image", image.size(), kMaxTileImage));
  std::string out;
  out.reserve(kTileHeaderSize + image.size());
  out += static_cast<char>(type);
  put16(out, x);
  put16(out, y);
  put16(out, w);
  put16(out, h);
  put16(out, imageW);
  put16(out, imageH);
  out += image;
  return out;
}

}  // namespace

base::Result<std::string> EncodeTile(int x, int y, int w, int h, int imageW, int imageH,
                                     std::string_view jpeg) {
  return encodeTile(kJPEGTile, x, y, w, h, imageW, imageH, jpeg);
}

base::Result<std::string> EncodePNGTile(int x, int y, int w, int h, int imageW, int imageH,
                                        std::string_view png) {
  return encodeTile(kPNGTile, x, y, w, h, imageW, imageH, png);
}

std::string EncodeFrameEnd(uint32_t seq) {
  std::string out;
  out.reserve(kFrameEndSize);
  out += static_cast<char>(kFrameEnd);
  put32(out, seq);
  return out;
}

base::Result<std::string> EncodeChunk(uint32_t id, std::string_view data) {
  if (data.size() > kMaxChunkData) return base::Fail(tooLarge("file chunk", data.size(), kMaxChunkData));
  std::string out;
  out.reserve(kChunkHeaderSize + data.size());
  out += static_cast<char>(kFileChunk);
  put32(out, id);
  out += data;
  return out;
}

base::Result<Chunk> DecodeChunk(std::string_view msg) {
  if (msg.empty() || static_cast<uint8_t>(msg[0]) != kFileChunk) return base::Fail("not a file chunk");
  if (msg.size() < kChunkHeaderSize) return base::Fail("file chunk too short");
  return Chunk{get32(msg, 1), msg.substr(kChunkHeaderSize)};
}

base::Result<std::string> EncodeVideoFragment(uint8_t flags, uint32_t seq, std::string_view piece) {
  if (piece.size() > kMaxVideoPiece)
    return base::Fail(tooLarge("video fragment", piece.size(), kMaxVideoPiece));
  std::string out;
  out.reserve(kVideoHeaderSize + piece.size());
  out += static_cast<char>(kVideoFragment);
  out += static_cast<char>(flags);
  put32(out, seq);
  out += piece;
  return out;
}

}  // namespace protocol
