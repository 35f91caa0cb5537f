// One capture through the Desktop interface, as the capture loop calls it,
// beside a memcpy of the same picture in the same run. The stand-in desktop
// serves a fixed picture, so what is measured is what the interface costs a
// capture on top of taking the picture: with the picture lent, nothing; with
// a copy per capture, about one memcpy plus an allocation.
// Arguments: picture height (1080, 1440, 2160 at 16:9).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/sim/sim_desktop.h"

namespace {

platform::Image picture(int height) {
  platform::Image img;
  img.Width = height * 16 / 9;
  img.Height = height;
  img.Stride = img.Width * 4;
  img.Pix.resize(static_cast<size_t>(img.Stride) * img.Height);
  for (size_t i = 0; i < img.Pix.size(); i++) img.Pix[i] = static_cast<uint8_t>(i * 7);
  return img;
}

void BM_Capture(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  platform::SimDesktop desk({});
  platform::Image img = picture(height);
  desk.SetMonitors({protocol::Monitor{0, 0, 0, img.Width, img.Height, true, "SIM1"}});
  desk.SetPicture(0, img);
  for (auto _ : state) {
    auto got = desk.Capture(0);
    if (!got) {
      state.SkipWithError(got.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}

// The baseline: copying the picture once.
void BM_MemcpyOfThePicture(benchmark::State& state) {
  platform::Image img = picture(static_cast<int>(state.range(0)));
  std::vector<uint8_t> dst(img.Pix.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), img.Pix.data(), img.Pix.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Capture)->Arg(1080)->Arg(1440)->Arg(2160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfThePicture)->Arg(1080)->Arg(1440)->Arg(2160)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
