// Binary session messages: file chunks from the viewer, and the encoders'
// headers read back.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "protocol/frames.h"

namespace {

// Reads a signed big-endian number, so FF FE gives -2. The caller must make sure that i + 1 is
// inside s.
int16_t be16(std::string_view s, size_t i) {
  return static_cast<int16_t>((static_cast<uint8_t>(s[i]) << 8) | static_cast<uint8_t>(s[i + 1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view msg(reinterpret_cast<const char*>(data), size);
  auto chunk = protocol::DecodeChunk(msg);
  // Acceptance depends on the header size and type byte alone. The size is tested first, so empty
  // input never reads data[0].
  FUZZ_CHECK(chunk.has_value() == (size >= protocol::kChunkHeaderSize && data[0] == protocol::kFileChunk));
  // The decoder also takes data above kMaxChunkData, so only chunks within that limit are expected
  // to encode again.
  if (chunk && chunk->Data.size() <= protocol::kMaxChunkData) {
    auto again = protocol::EncodeChunk(chunk->ID, chunk->Data);
    FUZZ_CHECK(again && *again == msg);
  }
  // The same bytes as tile header numbers and image.
  if (size >= 12) {
    int v[6];
    for (int k = 0; k < 6; k++) v[k] = be16(msg, 2 * k);
    std::string_view image = msg.substr(12);
    auto tile = protocol::EncodePNGTile(v[0], v[1], v[2], v[3], v[4], v[5], image);
    if (tile) {
      FUZZ_CHECK(tile->size() == protocol::kTileHeaderSize + image.size());
      FUZZ_CHECK(static_cast<uint8_t>((*tile)[0]) == protocol::kPNGTile);
      // The six numbers start after the type byte, at offsets 1, 3, 5, 7, 9 and 11.
      for (int k = 0; k < 6; k++) FUZZ_CHECK(be16(*tile, 1 + 2 * k) == v[k]);
    }
    // A negative v[1] wraps to a large unsigned value: -1 becomes 0xFFFFFFFF. The size check above
    // keeps substr(5) in range.
    auto piece = protocol::EncodeVideoFragment(data[0], static_cast<uint32_t>(v[1]), msg.substr(5));
    FUZZ_CHECK(piece.has_value() == (size - 5 <= protocol::kMaxVideoPiece));
  }
  return 0;
}
