// Indexed-colour PNG, deflated by zlib at its fastest level. The PNG
// container is a few fixed chunks, written here; the deflate stream is made
// once and reset for every image, so a small tile costs no allocation and no
// set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"

namespace screen {

class pngWriter {
 public:
  // Replaces out with the PNG of a w × h image of palette indices (one byte
  // per pixel, rows w bytes apart) whose palette holds colours RGB triples.
  base::Status Write(std::vector<uint8_t>& out, const uint8_t* pix, int w, int h, const uint8_t* rgb, int colours);

 private:
  struct stream;
  struct streamEnd {
    void operator()(stream* s) const;
  };
  std::unique_ptr<stream, streamEnd> zs_;  // made on the first Write
  std::vector<uint8_t> raw_;  // the rows as PNG stores them: a filter byte, then the packed indices
};

}  // namespace screen
