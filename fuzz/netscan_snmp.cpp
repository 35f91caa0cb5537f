// SNMP answers and the BER reader under them: bounded texts, valid UTF-8,
// and every element's value inside the input.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "check.h"
#include "netscan/parse.h"

namespace {

bool validUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = base::UTF8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto a = netscan::parseSNMPResponse(in);
  FUZZ_CHECK(base::CodePoints(a.description) <= 120 && validUTF8(a.description));
  FUZZ_CHECK(base::CodePoints(a.name) <= 64 && validUTF8(a.name));
  if (auto e = netscan::berRead(in)) {
    FUZZ_CHECK(e->value.data() >= in.data() && e->value.data() + e->value.size() <= in.data() + in.size());
    FUZZ_CHECK(e->rest.data() + e->rest.size() == in.data() + in.size());
  }
  return 0;
}
