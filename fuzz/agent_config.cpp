// The text of the stored registration ("agent.json").
#include <cstdint>
#include <string_view>

#include "check.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = config::decodeConfig(text);
  // Refusing a text is fine, but an accepted one must name server, device and token, so the
  // decoder has to reject partial registrations.
  if (c) FUZZ_CHECK(!c->Server.empty() && !c->DeviceID.empty() && !c->Token.empty());
  return 0;
}
