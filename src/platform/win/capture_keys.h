// Keys of the capture's pictures and capturers.
#pragma once

#include <compare>

namespace platform {

// A monitor's rectangle in virtual-screen pixels.
struct rectKey {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  auto operator<=>(const rectKey&) const = default;
};

// A picture: the monitor's rectangle and whether it shows the pointer.
struct frameKey {
  rectKey rect;
  bool cursor = false;
  auto operator<=>(const frameKey&) const = default;
};

}  // namespace platform
