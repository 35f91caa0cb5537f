// Key names and pointer arithmetic of remote input.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace input {

// A keyboard key: its set-1 scan code without prefix, and whether it sends E0.
struct Scan {
  uint16_t Code = 0;
  bool Extended = false;
  auto operator<=>(const Scan&) const = default;
};

// The key of a W3C UI Events "code" name; found is false for unknown names.
std::pair<Scan, bool> Lookup(std::string_view name);

// The pixel for a fraction along an axis of n pixels: 0 for n < 1 or NaN,
// otherwise f limited to 0…1 times (n − 1), rounded half away from zero.
int64_t scale(int64_t n, double f);
std::pair<int64_t, int64_t> Point(int64_t width, int64_t height, double x, double y);

// Mouse buttons 0 (left), 1 (middle) and 2 (right) are valid.
bool Button(int64_t b);
// Both wheel deltas limited to −1200…1200.
std::pair<int64_t, int64_t> Wheel(int64_t dx, int64_t dy);

}  // namespace input
