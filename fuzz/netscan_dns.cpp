// Multicast-DNS answers: the PTR target is a dotted name of at most 256
// bytes, without control characters, or empty.
#include <cstdint>
#include <string>

#include "check.h"
#include "netscan/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name = netscan::parsePTRAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(name.size() <= 256);
  FUZZ_CHECK(name.empty() || name.back() == '.');
  for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  return 0;
}
