// The update status file as the helper reads it: decoding and the two lines,
// which are always single lines of bounded length.
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "check.h"
#include "update/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = update::decodeStatus(text);
  if (!s) return 0;
  auto [first, second] = update::Lines(*s, update::UTCZone);
  for (const std::string& line : {first, second}) {
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    FUZZ_CHECK(base::CodePoints(line) <= 200);
  }
  if (s->CheckedAt) FUZZ_CHECK(update::parseTime(update::formatTime(*s->CheckedAt)) == s->CheckedAt);
  return 0;
}
