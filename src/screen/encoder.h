// The tile encoder: compares each captured picture with the previous one in
// cells of 32 × 32 pixels, merges the changed cells into rectangles and
// encodes each as an indexed PNG (flat content) or a baseline JPEG
// (photographic content), giving the tile messages of a screen frame.
//
//   screen::Encoder enc = screen::NewEncoder(90);
//   enc.Quality = std::min(limit, requested);  // before every picture
//   auto msgs = enc.Encode(img);                // empty when nothing changed
//   enc.Reset();                                // next picture goes out whole
//
// While more than one cell in eight changes, changed areas go out at quality
// 60 at most; once the screen calms down they are re-sent at the target
// quality, up to 96 cells per picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "screen/tile_encoder.h"
#include "screen/workers.h"

namespace screen {

// Limits a quality to 10…95.
int ClampQuality(int quality);

class Encoder {
 public:
  // The target quality (JPEG scale), set by the caller before each picture.
  int Quality = 0;

  // The tile messages for img (protocol::EncodeTile, EncodePNGTile), in
  // order; empty when no pixel changed and no cell is left to refine. After
  // an error the next picture is encoded whole, as after Reset. Called by
  // one thread at a time; up to three threads of its own help within a call.
  // They are started by the first call that needs them and live as long as
  // the encoder.
  base::Result<std::vector<std::string>> Encode(const platform::Image& img);

  // The next picture is encoded whole.
  void Reset() { force = true; }

 private:
  base::Status changed(const platform::Image& img);
  base::Status runJobs(const platform::Image& img, std::vector<job>& jobs, int target);

  std::optional<platform::Image> prev;  // the pixels last encoded for every cell
  bool force = true;
  int cols = 0;
  int rows = 0;
  std::vector<uint8_t> dirty;   // changed in the current picture
  std::vector<uint8_t> refine;  // re-sent at the target quality in the current picture
  std::vector<uint8_t> lossy;   // last sent as a JPEG below the target quality
  std::array<tileEncoder, 4> workers;
  std::unique_ptr<workerPool> pool;  // made on first use
};

// A new encoder with that target quality and no previous picture.
Encoder NewEncoder(int quality);

}  // namespace screen
