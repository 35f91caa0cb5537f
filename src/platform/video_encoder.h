// The H.264 encoder behind the video pipe: NV12 frames in, Annex B byte
// stream out. On Windows the Media Foundation encoder; on Linux a stand-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace platform {

// The encoder must be replaced by a new one ("video encoder must be restarted").
extern const base::Error ErrVideoRestart;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Ends the encoder; always succeeds. Later calls of Encode fail.
  virtual base::Status Close() = 0;
  // The encoded bytes of zero or more pictures; empty while the encoder
  // holds the frame back. frame is width × height × 3 / 2 bytes of NV12.
  virtual base::Result<std::vector<uint8_t>> Encode(std::span<const uint8_t> frame, bool forceKey,
                                                    std::chrono::nanoseconds sinceStart) = 0;
  // The SPS and PPS in byte-stream form; empty until known. Any thread.
  virtual std::vector<uint8_t> Header() = 0;
  virtual base::Status SetBitrate(int64_t bitsPerSecond) = 0;
};

using VideoEncoderPtr = std::unique_ptr<VideoEncoder>;

// Whether H.264 encoding can be offered at all on this computer.
bool VideoEncoderAvailable();
base::Result<VideoEncoderPtr> NewVideoEncoder(int width, int height, int fps, int64_t bitsPerSecond);

}  // namespace platform
