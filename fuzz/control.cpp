// Control messages from the server: the decoder, and the round trip of what
// it accepted through the encoder.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "protocol/control.h"
#include "protocol/records_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = protocol::DecodeControl(text);
  if (!m) return 0;
  std::string out = protocol::EncodeControl(*m);
  auto back = protocol::DecodeControl(out);
  FUZZ_CHECK(back);
  // "data" comes back compacted; everything else exactly.
  FUZZ_CHECK(protocol::EncodeControl(*back) == out);
  protocol::Control a = *m, b = *back;
  a.Data.clear();
  b.Data.clear();
  FUZZ_CHECK(a == b);
  FUZZ_CHECK(m->ICE.size() <= protocol::kMaxICEServers);
  return 0;
}
