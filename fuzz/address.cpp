// The confirmation address of open-website. Short inputs are compared with
// the pattern it implements, run by std::regex (which is only safe on short
// texts); long ones must simply come back.
#include <cstdint>
#include <regex>
#include <string>

#include "check.h"
#include "cmd/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool got = cmd::isConfirmationAddress(text);
  if (size <= 512) {
    static const std::regex pattern(
        "^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?/host-enrollment#enroll=[A-Za-z0-9_-]{43}$");
    // ECMAScript's $ does not match before a final newline in regex_match,
    // so the two agree on every text.
    FUZZ_CHECK(got == std::regex_match(text, pattern));
  }
  return 0;
}
