// Remote input: key names and the pointer arithmetic on what the viewer
// sends (any double, any monitor size).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "check.h"
#include "input/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [scan, found] = input::Lookup(text);
  if (!found) FUZZ_CHECK(scan.Code == 0);
  if (size < 32) return 0;
  int64_t n, dx, dy;
  double f;
  std::memcpy(&n, data, 8);
  std::memcpy(&f, data + 8, 8);
  std::memcpy(&dx, data + 16, 8);
  std::memcpy(&dy, data + 24, 8);
  int64_t px = input::scale(n, f);
  FUZZ_CHECK(px >= 0);
  FUZZ_CHECK(n < 1 ? px == 0 : px <= n - 1);
  if (n >= 1 && n <= (int64_t{1} << 53) && std::isfinite(f) && f > 0 && f < 1) {
    // Within exact doubles the pixel is the nearest one to f * (n - 1).
    double want = f * static_cast<double>(n - 1);
    FUZZ_CHECK(std::fabs(static_cast<double>(px) - want) <= 0.5 + want * 1e-15);
  }
  auto [wx, wy] = input::Wheel(dx, dy);
  FUZZ_CHECK(wx >= -1200 && wx <= 1200 && wy >= -1200 && wy <= 1200);
  FUZZ_CHECK(input::Button(dx) == (dx >= 0 && dx <= 2));
  return 0;
}
