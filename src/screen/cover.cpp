#include "screen/cover.h"

#include <algorithm>

namespace screen {

namespace {

constexpr int maxSpanCols = 16;
constexpr int maxSpanRows = 8;

// A rectangle of cells; x1 and y1 are exclusive.
struct span {
  int x0, x1, y0, y1;
};

}  // namespace

std::vector<Rect> cover(const std::vector<uint8_t>& mask, int cols, int rows, int width, int height) {
  std::vector<Rect> out;
  auto emit = [&](const span& s) {
    out.push_back(Rect{s.x0 * cellSize, s.y0 * cellSize, std::min(s.x1 * cellSize, width),
                       std::min(s.y1 * cellSize, height)});
  };

  std::vector<span> open;  // spans that reached the previous row
  std::vector<span> cur;
  for (int y = 0; y < rows; y++) {
    cur.clear();
    const uint8_t* row = mask.data() + static_cast<size_t>(y) * cols;
    int x = 0;
    while (x < cols) {
      if (!row[x]) {
        x++;
        continue;
      }
      int end = x;
      while (end < cols && row[end]) end++;
      for (int g = x; g < end; g += maxSpanCols) {
        int h = std::min(g + maxSpanCols, end);
        auto above = std::find_if(open.begin(), open.end(), [&](const span& s) {
          return s.x0 == g && s.x1 == h && s.y1 - s.y0 < maxSpanRows;
        });
        if (above != open.end()) {
          span s = *above;
          open.erase(above);
          s.y1 = y + 1;
          cur.push_back(s);
        } else {
          cur.push_back(span{g, h, y, y + 1});
        }
      }
      x = end;
    }
    for (const span& s : open) emit(s);
    std::swap(open, cur);
  }
  for (const span& s : open) emit(s);
  return out;
}

}  // namespace screen
