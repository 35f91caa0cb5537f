// The frame converter on a 1920 × 1080 picture beside libyuv's ABGRToNV12
// (R, G, B, A in memory, as captured) on the same picture in the same run.
// libyuv converts on one thread; so does the kernel-only case, while the
// converter itself may use up to four. Also a picture with one changed
// 32 × 32 cell, and an unchanged one (the comparison pass alone).
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <vector>

#include "screen/nv12.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A screen-like picture: flat areas, text-like stripes, a gradient.
platform::Image picture(uint8_t seed) {
  platform::Image img{kW, kH, kW * 4, std::vector<uint8_t>(size_t(kW) * kH * 4)};
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      uint8_t* p = &img.Pix[(size_t(y) * kW + x) * 4];
      const bool text = (y / 12) % 3 == 0 && ((x * 7 + y * 3 + seed) % 11) < 4;
      p[0] = text ? 20 : uint8_t(x * 255 / kW + seed);
      p[1] = text ? 20 : uint8_t(y * 255 / kH);
      p[2] = text ? 20 : uint8_t(200 + seed);
      p[3] = 255;
    }
  return img;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_LibyuvABGRToNV12(benchmark::State& state) {
  auto img = picture(0);
  std::vector<uint8_t> out(size_t(kW) * kH * 3 / 2);
  for (auto _ : state) {
    libyuv::ABGRToNV12(img.Pix.data(), img.Stride, out.data(), kW, out.data() + kW * kH, kW, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// The converter's kernel over the whole frame on one thread, with the copy of
// the picture that the converter keeps for the next comparison.
void BM_KernelOneThread(benchmark::State& state) {
  auto img = picture(0);
  std::vector<uint8_t> out(size_t(kW) * kH * 3 / 2), keepBuf(img.Pix.size() + 32);
  // Aligned as the converter aligns its copy.
  uint8_t* keep = keepBuf.data() + (32 - reinterpret_cast<uintptr_t>(keepBuf.data()) % 32) % 32;
  for (auto _ : state) {
    for (int y = 0; y < kH; y += 2)
      screen::ConvertRowPair(&img.Pix[size_t(y) * img.Stride], &img.Pix[size_t(y + 1) * img.Stride],
                             &out[size_t(y) * kW], &out[size_t(y + 1) * kW], &out[size_t(kW) * kH + y / 2 * kW], kW,
                             &keep[size_t(y) * img.Stride], &keep[size_t(y + 1) * img.Stride]);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// The conversion alone: the kept copy goes to one row that stays in the cache
// (not 32-byte aligned, so written with ordinary stores), so what is left
// beside libyuv is the arithmetic and the NV12 output.
void BM_KernelOneThreadNoCopy(benchmark::State& state) {
  auto img = picture(0);
  std::vector<uint8_t> out(size_t(kW) * kH * 3 / 2);
  alignas(32) static uint8_t row[2][kW * 4 + 64];
  for (auto _ : state) {
    for (int y = 0; y < kH; y += 2)
      screen::ConvertRowPair(&img.Pix[size_t(y) * img.Stride], &img.Pix[size_t(y + 1) * img.Stride],
                             &out[size_t(y) * kW], &out[size_t(y + 1) * kW], &out[size_t(kW) * kH + y / 2 * kW], kW,
                             row[0] + 16, row[1] + 16);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// Every picture differs from the one before everywhere: compare, convert
// and keep the whole picture.
void BM_ConverterFullChange(benchmark::State& state) {
  platform::Image pics[2] = {picture(0), picture(1)};
  screen::Converter conv;
  int i = 0;
  for (auto _ : state) {
    auto f = conv.Update(pics[i ^= 1]);
    benchmark::DoNotOptimize(f.Data.data());
  }
  setBytes(state);
}

void BM_ConverterOneCell(benchmark::State& state) {
  auto img = picture(0);
  screen::Converter conv;
  conv.Update(img);
  for (auto _ : state) {
    img.Pix[(size_t(500) * kW + 1000) * 4] ^= 0x40;
    auto f = conv.Update(img);
    if (!f.Changed) state.SkipWithError("not changed");
    benchmark::DoNotOptimize(f.Data.data());
  }
}

void BM_ConverterUnchanged(benchmark::State& state) {
  auto img = picture(0);
  screen::Converter conv;
  conv.Update(img);
  for (auto _ : state) {
    auto f = conv.Update(img);
    benchmark::DoNotOptimize(f.Data.data());
  }
  setBytes(state);
}

BENCHMARK(BM_LibyuvABGRToNV12)->UseRealTime();
BENCHMARK(BM_KernelOneThread)->UseRealTime();
BENCHMARK(BM_KernelOneThreadNoCopy)->UseRealTime();
BENCHMARK(BM_ConverterFullChange)->UseRealTime();
BENCHMARK(BM_ConverterOneCell)->UseRealTime();
BENCHMARK(BM_ConverterUnchanged)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
