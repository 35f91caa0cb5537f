// Binary session messages. The first byte names the message, a fixed
// big-endian header follows, then the payload. Encoded messages are byte
// strings held in std::string, as the WebSocket and data channel take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protocol {

// First bytes.
inline constexpr uint8_t kJPEGTile = 1;
inline constexpr uint8_t kFrameEnd = 2;
inline constexpr uint8_t kFileChunk = 3;
inline constexpr uint8_t kPNGTile = 4;
inline constexpr uint8_t kVideoFragment = 5;

// Header sizes and the largest payloads this side sends.
inline constexpr size_t kTileHeaderSize = 13;
inline constexpr size_t kMaxTileImage = 61427;  // waived for tiles of at most 8 x 8 pixels
inline constexpr size_t kFrameEndSize = 5;
inline constexpr size_t kChunkHeaderSize = 5;
inline constexpr size_t kMaxChunkData = 49152;
inline constexpr size_t kVideoHeaderSize = 6;
inline constexpr size_t kMaxVideoPiece = 61434;

// Flags of a video fragment.
inline constexpr uint8_t kVideoKeyFrame = 1;      // every fragment of a key frame
inline constexpr uint8_t kVideoLastFragment = 2;  // the frame's last fragment

// A tile: the 13-byte header (type; left, top, width, height of the tile;
// width and height of the whole captured image; each a signed 16-bit
// number) followed by the image. Fails when a number does not fit in 16
// bits, or when the image is larger than kMaxTileImage and the tile is
// larger than 8 x 8 pixels.
base::Result<std::string> EncodeTile(int x, int y, int w, int h, int imageW, int imageH,
                                     std::string_view jpeg);
base::Result<std::string> EncodePNGTile(int x, int y, int w, int h, int imageW, int imageH,
                                        std::string_view png);

// Ends the run of tiles that forms frame seq.
std::string EncodeFrameEnd(uint32_t seq);

// A piece of file data for transfer id; at most kMaxChunkData bytes, possibly none.
base::Result<std::string> EncodeChunk(uint32_t id, std::string_view data);

struct Chunk {
  uint32_t ID = 0;
  std::string_view Data;  // points into the decoded message
};

// Reads a file chunk: type 3 and at least 5 bytes. Larger chunks than this
// side sends are accepted.
base::Result<Chunk> DecodeChunk(std::string_view msg);

// One piece (at most kMaxVideoPiece bytes, possibly none) of the access unit
// of frame seq; flags are kVideoKeyFrame and kVideoLastFragment.
base::Result<std::string> EncodeVideoFragment(uint8_t flags, uint32_t seq, std::string_view piece);

}  // namespace protocol
