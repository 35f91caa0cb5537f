// Baseline JPEG through the TurboJPEG API, straight from the captured pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "screen/cover.h"

namespace screen {

class jpegWriter {
 public:
  jpegWriter() = default;
  ~jpegWriter();
  jpegWriter(jpegWriter&& other) noexcept;
  jpegWriter& operator=(jpegWriter&& other) noexcept;
  jpegWriter(const jpegWriter&) = delete;
  jpegWriter& operator=(const jpegWriter&) = delete;

  // Replaces out with the JPEG of rectangle r of img at the given quality
  // (1…100). The compressor reads the RGBA rows in place through the
  // image's stride.
  base::Status Write(std::vector<uint8_t>& out, const platform::Image& img, Rect r, int quality);

 private:
  void* handle_ = nullptr;  // tjhandle, made on first use
  // The compressor's output space (tjBufSize bytes for the largest rectangle
  // so far), grown without being cleared.
  std::unique_ptr<unsigned char[]> space_;
  size_t spaceSize_ = 0;
};

}  // namespace screen
