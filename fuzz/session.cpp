// Session messages from the viewer: the decoder, and the round trip of what
// it accepted through the encoder.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "protocol/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = protocol::DecodeMsg(text);
  if (!m) return 0;
  std::string out = protocol::EncodeMsg(*m);
  auto back = protocol::DecodeMsg(out);
  FUZZ_CHECK(back);
  // "candidate" comes back compacted; everything else exactly.
  FUZZ_CHECK(protocol::EncodeMsg(*back) == out);
  protocol::Msg a = *m, b = *back;
  a.Candidate.clear();
  b.Candidate.clear();
  FUZZ_CHECK(a == b);
  return 0;
}
