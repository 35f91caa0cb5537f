// STUN and TURN server URLs as WebRTC gives them: "stun:host[:port]",
// "stuns:...", "turn:host[:port][?transport=udp|tcp]", "turns:...".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace rtc {

struct IceServerURL {
  enum class Kind { STUN, TURN };
  enum class Transport { UDP, TCP };
  Kind kind = Kind::STUN;
  bool secure = false;  // stuns:/turns: (TLS)
  std::string host;     // name or address, IPv6 without brackets
  uint16_t port = 0;    // default 3478, or 5349 when secure
  Transport transport = Transport::UDP;  // secure servers are always TCP
  bool operator==(const IceServerURL&) const = default;
};

base::Result<IceServerURL> ParseIceServerURL(std::string_view url);

}  // namespace rtc
