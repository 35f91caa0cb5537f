// The tile encoder beside its baselines, on the desktop pictures in
// tests/fixtures/images (made by make_screen_fixtures), at 1080p and at 4K
// (argument 2160: the 1080p desktop two by two):
//   full frame   Encode after Reset    vs  TurboJPEG of the whole frame
//   unchanged    Encode of the same    vs  memcmp of the whole frame
//   one cell     Encode, one cell changed per call, vs the same alternation
//                between two buffers of identical pixels (the compare alone)
//   scrolled     Encode, document scrolled back and forth (1080p)
//   dense text   Encode after Reset of a screen full of text (1080p)
// Counters: bytes (output per call), tiles (messages per call), png (PNG
// tiles among them). Encoder runs report real time and, as CPU, the time of
// all the process's threads: on a busy machine the helpers may wait for a
// processor, and the CPU figure shows the work regardless.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "png_file.h"
#include "protocol/frames.h"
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

// The picture name at 1080p, or at 4K made of four copies of the 1080p
// desktop with name in the bottom-right quarter (so that a one-cell variant
// stays one cell).
const platform::Image& frame(const std::string& name, int height) {
  if (height == 1080) return fixture(name);
  static std::map<std::string, platform::Image> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    const platform::Image& base = fixture("desktop.png");
    const platform::Image& corner = fixture(name);
    platform::Image img;
    img.Width = 2 * base.Width;
    img.Height = 2 * base.Height;
    img.Stride = img.Width * 4;
    img.Pix.resize(static_cast<size_t>(img.Stride) * img.Height);
    for (int y = 0; y < img.Height; y++) {
      for (int half = 0; half < 2; half++) {
        const platform::Image& src = half == 1 && y >= base.Height ? corner : base;
        std::memcpy(img.Pix.data() + static_cast<size_t>(y) * img.Stride + static_cast<size_t>(half) * base.Width * 4,
                    src.Pix.data() + static_cast<size_t>(y % base.Height) * src.Stride,
                    static_cast<size_t>(base.Width) * 4);
      }
    }
    it = cache.emplace(name, std::move(img)).first;
  }
  return it->second;
}

int heightArg(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

struct Output {
  size_t bytes = 0;
  size_t tiles = 0;
  size_t png = 0;
};

bool encode(benchmark::State& state, screen::Encoder& enc, const platform::Image& img, Output& out) {
  auto msgs = enc.Encode(img);
  if (!msgs) {
    state.SkipWithError(msgs.error().message().c_str());
    return false;
  }
  out = Output{};
  for (const auto& m : *msgs) {
    out.bytes += m.size();
    out.png += static_cast<uint8_t>(m[0]) == protocol::kPNGTile;
  }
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
  state.counters["png"] = static_cast<double>(out.png);
}

void encodeWhole(benchmark::State& state, const platform::Image& img) {
  auto enc = screen::NewEncoder(sessionQuality);
  Output out;
  for (auto _ : state) {
    enc.Reset();
    if (!encode(state, enc, img, out)) return;
  }
  report(state, out);
}

void BM_EncodeFullFrame(benchmark::State& state) { encodeWhole(state, frame("desktop.png", heightArg(state))); }

void BM_EncodeDenseText(benchmark::State& state) { encodeWhole(state, fixture("dense-text.png")); }

// Arguments: height, quality.
void BM_TurboJPEGFullFrame(benchmark::State& state) {
  const auto& img = frame("desktop.png", heightArg(state));
  const int quality = static_cast<int>(state.range(1));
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
  report(state, Output{size, 1, 0});
}

void BM_EncodeUnchanged(benchmark::State& state) {
  const auto& img = frame("desktop.png", heightArg(state));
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

// The floor of the one-cell case: the same alternation between two buffers,
// with identical pixels, so that nothing is encoded.
void BM_EncodeUnchangedTwoBuffers(benchmark::State& state) {
  const auto& img = frame("desktop.png", heightArg(state));
  platform::Image same = img;
  const platform::Image* frames[] = {&img, &same};
  auto enc = screen::NewEncoder(sessionQuality);
  if (!settle(state, enc, img)) return;
  Output out;
  size_t calls = 0;
  for (auto _ : state) {
    if (!encode(state, enc, *frames[++calls % 2], out)) return;
  }
  if (out.tiles != 0) state.SkipWithError("unchanged frame produced tiles");
  report(state, out);
}

void BM_MemcmpFrame(benchmark::State& state) {
  const auto& img = frame("desktop.png", heightArg(state));
  platform::Image same = img;
  for (auto _ : state) {
    int r = std::memcmp(img.Pix.data(), same.Pix.data(), img.Pix.size());
    benchmark::DoNotOptimize(r);
  }
}

// Alternates between the desktop and a variant, so that every call sees the
// variant's change (or its undoing).
void alternate(benchmark::State& state, const char* variant, int height) {
  const platform::Image* frames[] = {&frame("desktop.png", height), &frame(variant, height)};
  auto enc = screen::NewEncoder(sessionQuality);
  if (!settle(state, enc, *frames[0])) return;
  Output out;
  size_t bytes = 0, tiles = 0, png = 0, calls = 0;
  for (auto _ : state) {
    if (!encode(state, enc, *frames[++calls % 2], out)) return;
    bytes += out.bytes;
    tiles += out.tiles;
    png += out.png;
  }
  if (calls > 0) report(state, Output{bytes / calls, tiles / calls, png / calls});
}

void BM_EncodeOneCell(benchmark::State& state) {
  alternate(state, "desktop-onecell.png", heightArg(state));
  if (state.counters["tiles"] != 1) state.SkipWithError("one-cell change did not give one tile");
}

void BM_EncodeScrolled(benchmark::State& state) { alternate(state, "desktop-scrolled.png", 1080); }

BENCHMARK(BM_EncodeFullFrame)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJPEGFullFrame)
    ->Args({1080, busyQuality})
    ->Args({1080, sessionQuality})
    ->Args({2160, busyQuality})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeUnchanged)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodeUnchangedTwoBuffers)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MemcmpFrame)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodeOneCell)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodeScrolled)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeDenseText)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
