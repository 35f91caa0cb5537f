// A captured picture: 8-bit R, G, B, A per pixel, rows Stride bytes apart.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct Image {
  int Width = 0;
  int Height = 0;
  int Stride = 0;
  std::vector<uint8_t> Pix;
};

}  // namespace platform
