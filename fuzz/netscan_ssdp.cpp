// SSDP answers and UPnP device descriptions: cleaned, bounded texts.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "check.h"
#include "netscan/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto a = netscan::parseSSDP(in);
  FUZZ_CHECK(base::CodePoints(a.server) <= 80);
  FUZZ_CHECK(a.location.size() <= size);
  netscan::upnpInfo u;
  netscan::parseUPnPDescription(in, u);
  for (const auto* t : {&u.Name, &u.Manufacturer, &u.Model}) {
    FUZZ_CHECK(base::CodePoints(*t) <= 64);
    FUZZ_CHECK(t->find('<') == std::string::npos);
  }
  return 0;
}
