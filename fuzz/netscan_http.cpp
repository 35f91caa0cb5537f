// HTTP answers of the web probe: the body stays within its limit, and the
// title, realm and merged texts are cleaned and bounded.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "check.h"
#include "netscan/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr size_t kMaxBody = 1024;
  if (auto r = netscan::parseHTTPResponse(in, kMaxBody)) {
    FUZZ_CHECK(r->body.size() <= kMaxBody);
    FUZZ_CHECK(r->headers.size() <= 100);
    FUZZ_CHECK(r->status >= 0 && r->status <= 999);
    FUZZ_CHECK(base::CodePoints(netscan::realmOf(r->header("Www-Authenticate"))) <= 60);
  }
  netscan::webInfo w;
  w.title = netscan::clean(netscan::htmlTitle(in), 80);
  FUZZ_CHECK(base::CodePoints(w.title) <= 80);
  netscan::probeResults pr;
  pr.web.push_back(w);
  pr.snmp.description = netscan::clean(in, 120);
  auto id = netscan::mergeIdentity(pr);
  FUZZ_CHECK(base::CodePoints(id.Info) <= 240);
  return 0;
}
