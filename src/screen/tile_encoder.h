// One encoding worker: palette, PNG and JPEG writers and their buffers, all
// reused from rectangle to rectangle and image to image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "screen/cover.h"
#include "screen/jpeg_writer.h"
#include "screen/png_writer.h"

namespace screen {

// One rectangle to encode and what came of it.
struct job {
  Rect r;
  int quality = 0;            // JPEG quality for this rectangle
  std::vector<std::string> msgs;  // the tile messages
  bool lossy = false;         // a JPEG below the target quality went out
  base::Error err;
};

class tileEncoder {
 public:
  // Encodes j.r of img into j's messages; target is the encoder's target
  // quality. Failures land in j.err.
  void run(const platform::Image& img, job& j, int target);

 private:
  // Appends the messages of r to out; the result tells whether any is lossy.
  base::Result<bool> encodeRect(const platform::Image& img, Rect r, int quality, int target,
                                std::vector<std::string>& out);
  // Fills pix and the palette for r. False when r has more than 256 colours.
  bool palette(const platform::Image& img, Rect r);

  std::vector<uint8_t> buf;  // encoded image
  std::vector<uint8_t> pix;  // palette indices, grown, never shrunk
  std::array<uint32_t, 512> keys{};  // a pixel's 4 bytes as loaded, alpha masked off
  std::array<int16_t, 512> slots{};
  std::array<uint8_t, 256 * 3> colours{};  // the palette, RGB, in order of first appearance
  int ncolours = 0;
  pngWriter png;
  jpegWriter jpeg;
};

}  // namespace screen
