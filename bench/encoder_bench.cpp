// The tile encoder beside its baselines, on the desktop pictures in
// tests/fixtures/images (made by make_screen_fixtures):
//   full frame   Encode after Reset    vs  TurboJPEG of the whole frame
//   unchanged    Encode of the same    vs  memcmp of the whole frame
//   one cell     Encode, one cell changed per call
//   scrolled     Encode, document scrolled back and forth
// Counters: bytes (output per call), tiles (messages per call).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "png_file.h"
#include "screen/encoder.h"

namespace {

constexpr int sessionQuality = 90;  // the viewer's default
constexpr int busyQuality = 60;     // what a whole new frame goes out at

const platform::Image& fixture(const std::string& name) {
  static std::map<std::string, platform::Image> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    auto img = bench::ReadPNG(std::string(AV_FIXTURE_IMAGES) + "/" + name);
    if (!img) {
      std::fprintf(stderr, "%s\n", img.error().message().c_str());
      std::exit(1);
    }
    it = cache.emplace(name, std::move(*img)).first;
  }
  return it->second;
}

struct Output {
  size_t bytes = 0;
  size_t tiles = 0;
};

bool encode(benchmark::State& state, screen::Encoder& enc, const platform::Image& img, Output& out) {
  auto msgs = enc.Encode(img);
  if (!msgs) {
    state.SkipWithError(msgs.error().message().c_str());
    return false;
  }
  out = Output{};
  for (const auto& m : *msgs) out.bytes += m.size();
  out.tiles = msgs->size();
  return true;
}

// Encodes img until nothing is left to refine.
bool settle(benchmark::State& state, screen::Encoder& enc, const platform::Image& img) {
  Output out;
  for (int i = 0; i < 100; i++) {
    if (!encode(state, enc, img, out)) return false;
    if (out.tiles == 0) return true;
  }
  state.SkipWithError("encoder does not settle");
  return false;
}

void report(benchmark::State& state, const Output& out) {
  state.counters["bytes"] = static_cast<double>(out.bytes);
  state.counters["tiles"] = static_cast<double>(out.tiles);
}

void BM_EncodeFullFrame(benchmark::State& state) {
  const auto& img = fixture("desktop.png");
  auto enc = screen::NewEncoder(sessionQuality);
  Output out;
  for (auto _ : state) {
    enc.Reset();
    if (!encode(state, enc, img, out)) return;
  }
  report(state, out);
}

void BM_TurboJPEGFullFrame(benchmark::State& state) {
  const auto& img = fixture("desktop.png");
  const int quality = static_cast<int>(state.range(0));
  tjhandle tj = tjInitCompress();
  std::vector<unsigned char> buf(tjBufSize(img.Width, img.Height, TJSAMP_420));
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* dst = buf.data();
    if (tjCompress2(tj, img.Pix.data(), img.Width, img.Stride, img.Height, TJPF_RGBX, &dst, &size, TJSAMP_420,
                    quality, TJFLAG_NOREALLOC) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  tjDestroy(tj);
  report(state, Output{size, 1});
}

void BM_EncodeUnchanged(benchmark::State& state) {
  const auto& img = fixture("desktop.png");
  platform::Image same = img;  // another buffer with the same pixels
  auto enc = screen::NewEncoder(sessionQuality);
  if (!settle(state, enc, img)) return;
  Output out;
  for (auto _ : state) {
    if (!encode(state, enc, same, out)) return;
  }
  if (out.tiles != 0) state.SkipWithError("unchanged frame produced tiles");
  report(state, out);
}

void BM_MemcmpFrame(benchmark::State& state) {
  const auto& img = fixture("desktop.png");
  platform::Image same = img;
  for (auto _ : state) {
    int r = std::memcmp(img.Pix.data(), same.Pix.data(), img.Pix.size());
    benchmark::DoNotOptimize(r);
  }
}

// Alternates between the desktop and a variant, so that every call sees the
// variant's change (or its undoing).
void alternate(benchmark::State& state, const char* variant) {
  const platform::Image* frames[] = {&fixture("desktop.png"), &fixture(variant)};
  auto enc = screen::NewEncoder(sessionQuality);
  if (!settle(state, enc, *frames[0])) return;
  Output out;
  size_t bytes = 0, tiles = 0, calls = 0;
  for (auto _ : state) {
    if (!encode(state, enc, *frames[++calls % 2], out)) return;
    bytes += out.bytes;
    tiles += out.tiles;
  }
  if (calls > 0) report(state, Output{bytes / calls, tiles / calls});
}

void BM_EncodeOneCell(benchmark::State& state) {
  alternate(state, "desktop-onecell.png");
  if (state.counters["tiles"] != 1) state.SkipWithError("one-cell change did not give one tile");
}

void BM_EncodeScrolled(benchmark::State& state) { alternate(state, "desktop-scrolled.png"); }

BENCHMARK(BM_EncodeFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJPEGFullFrame)->Arg(busyQuality)->Arg(sessionQuality)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MemcmpFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodeOneCell)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodeScrolled)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
