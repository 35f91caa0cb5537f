// Indexed-colour PNG through libpng at its fastest compression level.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace screen {

class pngWriter {
 public:
  // Replaces out with the PNG of a w × h image of palette indices (one byte
  // per pixel, rows w bytes apart) whose palette holds colours RGB triples.
  base::Status Write(std::vector<uint8_t>& out, const uint8_t* pix, int w, int h, const uint8_t* rgb, int colours);

 private:
  std::vector<uint8_t*> rows_;    // row pointers into pix or packed_, reused
  std::vector<uint8_t> packed_;  // rows of fewer than 8 bits a pixel, reused
};

}  // namespace screen
