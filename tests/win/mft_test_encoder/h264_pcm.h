// A lossless H.264 writer for the test encoder: baseline profile, every
// macroblock uncompressed (I_PCM), so a decoder gives back exactly the NV12
// picture that went in. No codec library: the few syntax elements are
// written with a bit writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mfttest {

class pcmWriter {
 public:
  // width and height even; the stream is cropped back to them.
  pcmWriter(int width, int height);

  // The sequence header: SPS and PPS, each behind a four-byte start code.
  std::vector<uint8_t> header() const;
  // One picture as an access unit: an IDR slice when key (the picture count
  // then starts again), otherwise an intra slice that refers to nothing.
  // withHeader puts the SPS and PPS in front of an IDR slice.
  std::vector<uint8_t> picture(std::span<const uint8_t> nv12, bool key, bool withHeader);

 private:
  int w_, h_, mbW_, mbH_;
  unsigned frameNum_ = 0;
  unsigned idrId_ = 0;
};

}  // namespace mfttest
