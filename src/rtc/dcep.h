// The data channel establishment protocol: DATA_CHANNEL_OPEN and
// DATA_CHANNEL_ACK on the channel's own SCTP stream, and the payload
// protocol identifiers of data-channel messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace rtc {

inline constexpr uint32_t kPPIDControl = 50;
inline constexpr uint32_t kPPIDString = 51;
inline constexpr uint32_t kPPIDBinary = 53;
inline constexpr uint32_t kPPIDStringEmpty = 56;
inline constexpr uint32_t kPPIDBinaryEmpty = 57;

inline constexpr uint8_t kDCEPAck = 0x02;
inline constexpr uint8_t kDCEPOpen = 0x03;

struct ChannelOpen {
  uint8_t channelType = 0;  // 0x00 reliable ordered; 0x80 bit: unordered
  uint16_t priority = 0;
  uint32_t reliability = 0;
  std::string label;
  std::string protocol;
  bool operator==(const ChannelOpen&) const = default;
};

base::Result<ChannelOpen> ParseChannelOpen(std::string_view msg);
inline std::string EncodeChannelAck() { return std::string(1, static_cast<char>(kDCEPAck)); }

// The PPID for a message, and the bytes that go on the wire: an empty message
// travels as one zero byte under the "empty" PPIDs.
uint32_t PPIDFor(bool isText, size_t size);

}  // namespace rtc
