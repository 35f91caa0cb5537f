// The video frame converter: captured RGBA pictures to the NV12 frames the
// H.264 encoder takes (BT.709, limited range), converting only the 32 × 32
// sections that changed since the previous picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image.h"
#include "screen/workers.h"

namespace screen {

struct NV12Frame {
  std::span<const uint8_t> Data;  // the converter's own buffer, valid until the next Update
  int Width = 0, Height = 0;      // 0 when the picture is too small
  bool Changed = false;
};

class Converter {
 public:
  Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // No frame (Data empty, Width and Height 0) for a picture less than 2
  // pixels wide or high.
  NV12Frame Update(const platform::Image& pic);
  // The next picture is converted whole.
  void Reset() { force_ = true; }

  // Sections rewritten by the last Update; tests look at it.
  const std::vector<int>& Dirty() const { return dirty_; }

  static constexpr int kSection = 32;

 private:
  struct rect {
    int x0, y0, x1, y1;
  };
  rect section(int index) const;
  void findDirty(const platform::Image& pic, int row);
  void convert(const platform::Image& pic, const rect& r);

  // prev_ holds the pixels last converted, rows prevStride_ apart, with the
  // picture's own bounds.
  std::vector<uint8_t> prev_;
  uint8_t* prevBase_ = nullptr;  // the first row in prev_, 32-byte aligned
  int prevW_ = 0, prevH_ = 0, prevStride_ = 0;
  std::vector<uint8_t> frame_;
  int w_ = 0, h_ = 0;
  int cols_ = 0;
  std::vector<int> dirty_;
  std::vector<uint8_t> marks_;  // per column of sections, while finding the dirty ones
  std::vector<rect> runs_;      // neighbouring dirty sections of one row joined
  bool force_ = true;
  int threads_ = 1;  // worker threads, the caller included, at most 4
  workerPool pool_;  // last: its threads are joined before the buffers go
};

// One pair of rows: n (even) RGBA pixels from r0 and r1 to the luma rows y0,
// y1 and n / 2 Cb, Cr pairs at uv; the pixels themselves are copied to keep0
// and keep1 on the way. Exposed for the benchmarks.
void ConvertRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int n,
                    uint8_t* keep0, uint8_t* keep1);

}  // namespace screen
