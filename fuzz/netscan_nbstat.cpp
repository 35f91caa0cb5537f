// NetBIOS node-status answers: a name is at most 15 printable ASCII bytes.
#include <cstdint>
#include <string>

#include "check.h"
#include "netscan/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name = netscan::parseNBStat(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(name.size() <= 15);
  for (char c : name) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  FUZZ_CHECK(name.empty() || name.back() != ' ');
  return 0;
}
