// STUN and TURN server URLs from a session request.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "rtc/ice_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = rtc::ParseIceServerURL(text);
  if (!u) return 0;
  FUZZ_CHECK(!u->host.empty());
  // A URL that names no port must therefore be refused or come back with a port filled in.
  FUZZ_CHECK(u->port != 0);
  FUZZ_CHECK(!u->secure || u->transport == rtc::IceServerURL::Transport::TCP);
  // Hosts are limited to bytes 0x21 to 0x7E, which rules out spaces, control characters and
  // non-ASCII text.
  for (char ch : u->host) FUZZ_CHECK(static_cast<unsigned char>(ch) > 0x20 && static_cast<unsigned char>(ch) < 0x7F);
  return 0;
}
