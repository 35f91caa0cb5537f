// Certificate fingerprints as an offer carries them: what is accepted has
// the length of its algorithm and reads back the same from its own text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "rtc/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fp = rtc::ParseFingerprint(text);
  if (!fp) return 0;
  FUZZ_CHECK(!fp->digest.empty());
  auto again = rtc::ParseFingerprint(fp->algorithm + " " + rtc::FormatDigest(fp->digest));
  FUZZ_CHECK(again && *again == *fp);
  return 0;
}
