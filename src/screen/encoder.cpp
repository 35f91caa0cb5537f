#include "screen/encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "screen/cover.h"

namespace screen {

namespace {

constexpr int busyQuality = 60;
constexpr int maxRefine = 96;
// The compare is handed out in pieces of two rows of cells, and spread over
// one worker per four rows of cells at most: for smaller pictures the
// hand-over costs more than it saves.
constexpr int pieceRows = 2;
constexpr int minSharedRows = 4;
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

// Asked once: the answer comes from a file read on some systems, which
// would cost more than a small picture's encoding.
int usableProcessors() {
  static const int n = [] {
    unsigned c = std::thread::hardware_concurrency();
    return c == 0 ? 1 : static_cast<int>(c);
  }();
  return n;
}

}  // namespace

int ClampQuality(int quality) { return std::clamp(quality, 10, 95); }

Encoder NewEncoder(int quality) {
  Encoder e;
  e.Quality = quality;
  return e;
}

// Marks the cells in which img differs from prev. The workers take rows of
// cells in pairs as they come. Each is walked pixel row by pixel row, the
// way it lies in memory: a row that equals its old self costs one
// comparison, and only a row that differs is compared cell by cell
// (skipping cells already found dirty) while it is still in the cache.
base::Status Encoder::changed(const platform::Image& img) {
  const size_t rowBytes = static_cast<size_t>(img.Width) * 4;
  const int pieces = (rows + pieceRows - 1) / pieceRows;
  std::atomic<int> next{0};
  return pool->Run(rows / minSharedRows, [&](int) {
    for (int piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const int yEnd = std::min((piece + 1) * pieceRows * cellSize, img.Height);
      for (int y = piece * pieceRows * cellSize; y < yEnd; y++) {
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
  });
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
    if (!pool) pool = std::make_unique<workerPool>(std::min(usableProcessors(), static_cast<int>(workers.size())) - 1);
    if (!force) {
      if (auto st = changed(img); !st) return base::Fail(st.error());
    }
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

    if (!prev || prev->Width != img.Width || prev->Height != img.Height) {
      // force is set: every cell is dirty, so all of prev is written.
      prev.reset();
      prev.emplace();
      prev->Width = img.Width;
      prev->Height = img.Height;
      prev->Stride = img.Width * 4;
      prev->Pix.resize(static_cast<size_t>(prev->Stride) * prev->Height);
    }
    // The workers copy what they encode into prev. After a failure prev is
    // neither the old nor the new picture, so the next one goes out whole.
    force = true;
    if (auto st = runJobs(img, jobs, q); !st) return base::Fail(st.error());

    std::vector<std::string> out;
    for (job& j : jobs) {
      if (j.err) return base::Fail(j.err);
      for (std::string& m : j.msgs) out.push_back(std::move(m));
      forEachSection(cols, j.r, [&](int i) { lossy[i] = j.lossy; });
    }
    force = false;
    return out;
  } catch (const std::bad_alloc&) {
    return base::Fail("encode screen: out of memory");
  }
}

// W workers, the calling thread among them, each take the next job not yet
// taken and encode it with their own tile encoder. Which worker encodes a
// job does not change its bytes; taking jobs as they come keeps the workers
// busy when some rectangles (photographs) cost far more than others. Each
// worker copies an encoded rectangle into prev while its pixels are still in
// the cache; the rectangles do not overlap. (A rectangle of cells to refine
// holds the same pixels in both pictures.)
base::Status Encoder::runJobs(const platform::Image& img, std::vector<job>& jobs, int target) {
  const int w = std::min({usableProcessors(), static_cast<int>(jobs.size()), static_cast<int>(workers.size())});
  std::atomic<size_t> next{0};
  return pool->Run(w, [&](int k) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
      job& j = jobs[i];
      workers[k].run(img, j, target);
      if (j.err) continue;
      const size_t x0 = static_cast<size_t>(j.r.X0) * 4;
      const size_t bytes = static_cast<size_t>(j.r.Dx()) * 4;
      for (int y = j.r.Y0; y < j.r.Y1; y++)
        std::memcpy(prev->Pix.data() + static_cast<size_t>(y) * prev->Stride + x0,
                    img.Pix.data() + static_cast<size_t>(y) * img.Stride + x0, bytes);
    }
  });
}

}  // namespace screen
