// Cell grid geometry: rectangles and the cover of marked cells.
#pragma once

#include <cstdint>
#include <vector>

namespace screen {

// Side of a cell in pixels.
inline constexpr int cellSize = 32;

// A pixel rectangle; X1 and Y1 are exclusive.
struct Rect {
  int X0 = 0;
  int Y0 = 0;
  int X1 = 0;
  int Y1 = 0;

  int Dx() const { return X1 - X0; }
  int Dy() const { return Y1 - Y0; }
  bool operator==(const Rect&) const = default;
};

// The rectangles that cover the marked cells of a cols × rows grid over an
// image of width × height pixels: runs of at most 16 cells per row, stacked
// at most 8 rows high, so each is at most 512 × 256 pixels. mask holds one
// byte per cell, row by row, non-zero meaning marked.
std::vector<Rect> cover(const std::vector<uint8_t>& mask, int cols, int rows, int width, int height);

}  // namespace screen
