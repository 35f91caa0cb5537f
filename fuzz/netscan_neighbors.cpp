// Neighbour-table text, hardware addresses and network texts: every entry
// is a dotted address with a canonical unicast MAC.
#include <cstdint>
#include <string>

#include "check.h"
#include "netscan/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& [ip, mac] : netscan::parseNeighbors(in)) {
    FUZZ_CHECK(netscan::ParseIPv4(ip).has_value());
    FUZZ_CHECK(mac.size() == 17 && netscan::NormalizeMAC(mac) == mac);
    FUZZ_CHECK(mac != "00:00:00:00:00:00");
  }
  std::string mac = netscan::NormalizeMAC(in);
  FUZZ_CHECK(mac.empty() || (mac.size() == 17 && netscan::NormalizeMAC(mac) == mac));
  if (auto r = netscan::ParseCIDR(in)) {
    FUZZ_CHECK(r->count >= 1 && r->count <= 4096);
    FUZZ_CHECK(netscan::ParseCIDR(r->prefix.Text())->prefix == r->prefix);
  }
  return 0;
}
