#include "screen/nv12.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

void nv12RowsBase(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, uint8_t*, uint8_t*);
void nv12RowsAVX2(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, uint8_t*, uint8_t*);

namespace screen {

namespace {

using rowsFunc = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, uint8_t*, uint8_t*);

rowsFunc pickRows() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? nv12RowsAVX2 : nv12RowsBase;
}

const rowsFunc rows = pickRows();

int usableThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

}  // namespace

void ConvertRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int n,
                    uint8_t* keep0, uint8_t* keep1) {
  rows(r0, r1, y0, y1, uv, n, keep0, keep1);
}

Converter::Converter() : threads_(usableThreads()), pool_(threads_ - 1) {}

Converter::rect Converter::section(int index) const {
  int col = index % cols_, row = index / cols_;
  int x0 = col * kSection, y0 = row * kSection;
  return {x0, y0, std::min(x0 + kSection, w_), std::min(y0 + kSection, h_)};
}

// Appends the dirty sections of one row of sections, in index order. A pixel
// row that is equal over the whole width clears every section at once; only a
// differing one is compared section by section.
void Converter::findDirty(const platform::Image& pic, int row) {
  const int first = row * cols_;
  if (force_) {
    for (int c = 0; c < cols_; c++) dirty_.push_back(first + c);
    return;
  }
  marks_.assign(static_cast<size_t>(cols_), 0);
  int found = 0;
  const int y0 = row * kSection, y1 = std::min(y0 + kSection, h_);
  for (int y = y0; y < y1 && found < cols_; y++) {
    const uint8_t* a = pic.Pix.data() + static_cast<size_t>(y) * pic.Stride;
    const uint8_t* b = prevBase_ + static_cast<size_t>(y) * prevStride_;
    if (std::memcmp(a, b, static_cast<size_t>(w_) * 4) == 0) continue;
    for (int c = 0; c < cols_; c++) {
      if (marks_[c]) continue;
      const int x0 = c * kSection, x1 = std::min(x0 + kSection, w_);
      if (std::memcmp(a + x0 * 4, b + x0 * 4, static_cast<size_t>(x1 - x0) * 4) != 0) {
        marks_[c] = 1;
        found++;
      }
    }
  }
  for (int c = 0; c < cols_; c++)
    if (marks_[c]) dirty_.push_back(first + c);
}

void Converter::convert(const platform::Image& pic, const rect& r) {
  uint8_t* luma = frame_.data();
  uint8_t* chroma = frame_.data() + static_cast<size_t>(w_) * h_;
  for (int y = r.y0; y < r.y1; y += 2) {
    const uint8_t* s0 = pic.Pix.data() + static_cast<size_t>(y) * pic.Stride + r.x0 * 4;
    const uint8_t* s1 = s0 + pic.Stride;
    uint8_t* keep0 = prevBase_ + static_cast<size_t>(y) * prevStride_ + r.x0 * 4;
    rows(s0, s1, luma + static_cast<size_t>(y) * w_ + r.x0, luma + static_cast<size_t>(y + 1) * w_ + r.x0,
         chroma + static_cast<size_t>(y / 2) * w_ + r.x0, r.x1 - r.x0, keep0, keep0 + prevStride_);
  }
}

NV12Frame Converter::Update(const platform::Image& pic) {
  const int w = pic.Width & ~1, h = pic.Height & ~1;
  if (w <= 0 || h <= 0) return {};

  if (prev_.empty() || prevW_ != pic.Width || prevH_ != pic.Height || w != w_ || h != h_) {
    prevW_ = pic.Width;
    prevH_ = pic.Height;
    // Rows on 32-byte boundaries, so the kernel can keep them with streaming stores.
    prevStride_ = (pic.Width * 4 + 31) & ~31;
    prev_.assign(static_cast<size_t>(prevStride_) * prevH_ + 32, 0);
    prevBase_ = prev_.data() + ((32 - reinterpret_cast<uintptr_t>(prev_.data()) % 32) % 32);
    frame_.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
    w_ = w;
    h_ = h;
    cols_ = (w + kSection - 1) / kSection;
    force_ = true;
  }

  dirty_.clear();
  const int sectionRows = (h_ + kSection - 1) / kSection;
  for (int row = 0; row < sectionRows; row++) findDirty(pic, row);
  force_ = false;

  NV12Frame out{frame_, w_, h_, false};
  if (dirty_.empty()) return out;

  // Neighbouring dirty sections of one row are converted as one run, so the
  // kernel works on long rows. Helpers take runs from a shared counter: the
  // runs are disjoint, so which thread converts which one does not matter.
  runs_.clear();
  for (int i : dirty_) {
    rect r = section(i);
    if (!runs_.empty() && runs_.back().y0 == r.y0 && runs_.back().x1 == r.x0)
      runs_.back().x1 = r.x1;
    else
      runs_.push_back(r);
  }
  std::atomic<size_t> next{0};
  const int n = std::min<int>(threads_, static_cast<int>(runs_.size()));
  auto work = [&](int) {
    for (size_t i; (i = next.fetch_add(1)) < runs_.size();) convert(pic, runs_[i]);
  };
  if (auto st = pool_.Run(n, work); !st) {
    // A failed helper left its sections to nobody; convert everything next time.
    force_ = true;
  }
  out.Changed = true;
  return out;
}

}  // namespace screen
