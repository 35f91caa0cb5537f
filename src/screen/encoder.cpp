#include "screen/encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "screen/cover.h"

namespace screen {

namespace {

constexpr int busyQuality = 60;
constexpr int maxRefine = 96;
// Tile headers carry sizes as signed 16-bit numbers.
constexpr int maxSide = 32767;

base::Status checkImage(const platform::Image& img) {
  if (img.Width < 0 || img.Height < 0 || img.Width > maxSide || img.Height > maxSide)
    return base::Fail("image size " + std::to_string(img.Width) + "x" + std::to_string(img.Height) +
                      " out of range");
  if (img.Width == 0 || img.Height == 0) return {};
  size_t rowBytes = static_cast<size_t>(img.Width) * 4;
  if (img.Stride < 0 || static_cast<size_t>(img.Stride) < rowBytes ||
      img.Pix.size() < static_cast<size_t>(img.Stride) * (img.Height - 1) + rowBytes)
    return base::Fail("image buffer too small for " + std::to_string(img.Width) + "x" +
                      std::to_string(img.Height) + " pixels");
  return {};
}

// Calls action with the index of every cell that r touches.
template <typename F>
void forEachSection(int cols, Rect r, F action) {
  for (int cy = r.Y0 / cellSize; cy * cellSize < r.Y1; cy++)
    for (int cx = r.X0 / cellSize; cx * cellSize < r.X1; cx++) action(cy * cols + cx);
}

int usableProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int ClampQuality(int quality) { return std::clamp(quality, 10, 95); }

Encoder NewEncoder(int quality) {
  Encoder e;
  e.Quality = quality;
  return e;
}

// Marks the cells in which img differs from prev. The picture is walked row
// by row, the way it lies in memory: a pixel row that equals its old self
// costs one comparison, and only a row that differs is compared cell by cell
// (skipping cells already found dirty).
void Encoder::changed(const platform::Image& img) {
  const size_t rowBytes = static_cast<size_t>(img.Width) * 4;
  for (int y = 0; y < img.Height; y++) {
    const uint8_t* a = prev->Pix.data() + static_cast<size_t>(y) * prev->Stride;
    const uint8_t* b = img.Pix.data() + static_cast<size_t>(y) * img.Stride;
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    uint8_t* cells = dirty.data() + static_cast<size_t>(y / cellSize) * cols;
    for (int cx = 0; cx < cols; cx++) {
      if (cells[cx]) continue;
      const size_t x = static_cast<size_t>(cx) * cellSize * 4;
      cells[cx] = std::memcmp(a + x, b + x, std::min<size_t>(cellSize * 4, rowBytes - x)) != 0;
    }
  }
}

base::Result<std::vector<std::string>> Encoder::Encode(const platform::Image& img) {
  if (auto st = checkImage(img); !st) return base::Fail(st.error());
  try {
    const int c = (img.Width + cellSize - 1) / cellSize;
    const int r = (img.Height + cellSize - 1) / cellSize;
    if (!prev || prev->Width != img.Width || prev->Height != img.Height || c != cols || r != rows) {
      force = true;
      cols = c;
      rows = r;
      const size_t cells = static_cast<size_t>(c) * r;
      dirty.assign(cells, 0);
      refine.assign(cells, 0);
      lossy.assign(cells, 0);
    }

    const int n = cols * rows;
    std::fill(refine.begin(), refine.end(), 0);
    std::fill(dirty.begin(), dirty.end(), force ? 1 : 0);
    if (!force) changed(img);
    const int d = static_cast<int>(std::count(dirty.begin(), dirty.end(), 1));
    const int q = ClampQuality(Quality);
    const bool busy = 8 * d > n;

    if (!busy) {
      int left = maxRefine;
      for (int i = 0; i < n && left > 0; i++) {
        if (lossy[i] && !dirty[i]) {
          refine[i] = 1;
          left--;
        }
      }
    }

    std::vector<job> jobs;
    for (Rect rect : cover(dirty, cols, rows, img.Width, img.Height))
      jobs.push_back(job{rect, busy && q > busyQuality ? busyQuality : q, {}, false, {}});
    for (Rect rect : cover(refine, cols, rows, img.Width, img.Height)) jobs.push_back(job{rect, q, {}, false, {}});
    if (jobs.empty()) return std::vector<std::string>{};

    runJobs(img, jobs, q);

    std::vector<std::string> out;
    for (job& j : jobs) {
      if (j.err) return base::Fail(j.err);
      for (std::string& m : j.msgs) out.push_back(std::move(m));
      forEachSection(cols, j.r, [&](int i) { lossy[i] = j.lossy; });
    }
    remember(img);
    force = false;
    return out;
  } catch (const std::bad_alloc&) {
    return base::Fail("encode screen: out of memory");
  }
}

// Worker k takes jobs k, k + W, k + 2W, ... with its own tile encoder. The
// calling thread is worker 0; the others are threads of this call, joined
// before it returns.
void Encoder::runJobs(const platform::Image& img, std::vector<job>& jobs, int target) {
  const int w = std::min({usableProcessors(), static_cast<int>(jobs.size()), static_cast<int>(workers.size())});
  auto work = [&](int k) {
    for (size_t i = k; i < jobs.size(); i += w) workers[k].run(img, jobs[i], target);
  };
  std::vector<std::jthread> threads;
  threads.reserve(w);
  for (int k = 1; k < w; k++) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      work(k);  // no thread to be had: do its share here
    }
  }
  work(0);
}

void Encoder::remember(const platform::Image& img) {
  if (!prev || prev->Width != img.Width || prev->Height != img.Height) {
    platform::Image p;
    p.Width = img.Width;
    p.Height = img.Height;
    p.Stride = img.Width * 4;
    p.Pix.assign(static_cast<size_t>(p.Stride) * p.Height, 0);
    prev = std::move(p);
  }
  // Row by row, one copy per run of dirty cells.
  for (int y = 0; y < img.Height; y++) {
    const uint8_t* cells = dirty.data() + static_cast<size_t>(y / cellSize) * cols;
    uint8_t* dst = prev->Pix.data() + static_cast<size_t>(y) * prev->Stride;
    const uint8_t* src = img.Pix.data() + static_cast<size_t>(y) * img.Stride;
    for (int cx = 0; cx < cols;) {
      if (!cells[cx]) {
        cx++;
        continue;
      }
      int end = cx;
      while (end < cols && cells[end]) end++;
      const size_t x0 = static_cast<size_t>(cx) * cellSize * 4;
      const size_t x1 = std::min(static_cast<size_t>(end) * cellSize, static_cast<size_t>(img.Width)) * 4;
      std::memcpy(dst + x0, src + x0, x1 - x0);
      cx = end;
    }
  }
}

}  // namespace screen
