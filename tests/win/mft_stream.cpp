// Writes what the video pipe makes of moving pictures on the test encoder, for
// a decoder to check on the Linux side (mft-decode.sh):
//   mft_stream.exe DIR [PICTURES [KEY-AT]]
// DIR\stream.h264   the pipe's pictures in order, as the viewer receives them
// DIR\ref.nv12      every picture as the pipe's converter turned it into NV12
// DIR\keys.txt      one line per picture: 1 for a key frame, else 0
// A refresh request (requestKey) comes before picture KEY-AT.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/video.h"
#include "mft_fixture.h"
#include "screen/nv12.h"

namespace {

// An odd-looking moving scene, so a decoder that mixes up rows, planes or
// pictures shows it: a gradient, a box that moves, a line of noise.
platform::Image picture(int w, int h, int n) {
  platform::Image pic{w, h, w * 4, std::vector<uint8_t>(size_t(w) * h * 4)};
  uint32_t noise = 2463534242u + uint32_t(n);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &pic.Pix[size_t(y) * pic.Stride + size_t(x) * 4];
      const bool box = x >= (n * 7) % w && x < (n * 7) % w + 40 && y >= 30 && y < 90;
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      const bool line = y == (n * 3) % h;
      p[0] = box ? 250 : line ? uint8_t(noise) : uint8_t(x * 255 / w);
      p[1] = box ? 40 : line ? uint8_t(noise >> 8) : uint8_t(y * 255 / h);
      p[2] = box ? 40 : uint8_t((x + y + n) & 0xFF);
      p[3] = 255;
    }
  return pic;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mft_stream DIR [PICTURES [KEY-AT]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 40;
  const int keyAt = argc > 3 ? std::atoi(argv[3]) : 20;
  if (auto st = mfttest::registerTestEncoder(); !st) {
    std::fprintf(stderr, "register: %s\n", st.error().message().c_str());
    return 1;
  }
  const int w = 328, h = 248;  // not whole macroblocks: the stream is cropped
  int rc = 0;
  {
    client::videoPipe pipe(client::videoGuard{}, platform::NewVideoEncoder);
    screen::Converter ref;
    std::ofstream stream(dir + "\\stream.h264", std::ios::binary), nv12(dir + "\\ref.nv12", std::ios::binary),
        keys(dir + "\\keys.txt");
    for (int n = 0; n < count && rc == 0; n++) {
      platform::Image pic = picture(w, h, n);
      if (n == keyAt) pipe.requestKey();
      auto r = pipe.encode(pic, 2000000);
      if (!r) {
        std::fprintf(stderr, "picture %d: %s\n", n, r.error().message().c_str());
        rc = 1;
      } else if (!*r) {
        std::fprintf(stderr, "picture %d: nothing encoded\n", n);
        rc = 1;
      } else {
        stream.write(reinterpret_cast<const char*>((*r)->data.data()), std::streamsize((*r)->data.size()));
        screen::NV12Frame f = ref.Update(pic);
        nv12.write(reinterpret_cast<const char*>(f.Data.data()), std::streamsize(f.Data.size()));
        keys << ((*r)->key ? 1 : 0) << "\n";
      }
    }
    pipe.close();
  }
  (void)mfttest::unregisterTestEncoder();
  return rc;
}
