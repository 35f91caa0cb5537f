// The inventory script's document: any output parses or fails with one of
// the two texts, and a parsed record survives its own encoding unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto inv = inventory::Parse(in);
  if (!inv) {
    const std::string& m = inv.error().message();
    FUZZ_CHECK(m.starts_with("Inventar ist kein gültiges JSON: ") ||
               m.starts_with("Inventar hat ein unerwartetes Format: "));
    return 0;
  }
  std::string out = inventory::Encode(*inv);
  auto again = inventory::Parse(out);
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *inv);
  FUZZ_CHECK(inventory::Encode(*again) == out);
  return 0;
}
