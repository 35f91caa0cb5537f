// Remote ICE candidates in the browser's candidate-init JSON: what is
// accepted is a clean candidate line and round-trips through ToJSON.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "rtc/candidate.h"
#include "rtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = rtc::ParseCandidateInit(text);
  if (!c) return 0;
  FUZZ_CHECK(c->candidate.empty() || rtc::ValidCandidateLine(c->candidate));
  auto back = rtc::ParseCandidateInit(rtc::ToJSON(*c));
  FUZZ_CHECK(back && *back == *c);
  return 0;
}
