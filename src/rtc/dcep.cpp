/*
 * Decodes the peer's channel-open message, whose numbers are big-endian, and picks the payload
 * identifier that tells text from binary and empty from non-empty.
 */
#include "rtc/dcep.h"

namespace rtc {

namespace {

uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

base::Result<ChannelOpen> ParseChannelOpen(std::string_view msg) {
  constexpr size_t kHeader = 12;
  if (msg.size() < kHeader || static_cast<uint8_t>(msg[0]) != kDCEPOpen) {
    return base::Fail("data channel open: malformed");
  }
  ChannelOpen open;
  open.channelType = static_cast<uint8_t>(msg[1]);
  open.priority = be16(msg, 2);
  open.reliability = static_cast<uint32_t>(be16(msg, 4)) << 16 | be16(msg, 6);
  size_t labelLen = be16(msg, 8);
  size_t protocolLen = be16(msg, 10);
  // The lengths must account for the message exactly: a label of 4 and no protocol need 16 bytes,
  // and 15 or 17 fail. This also keeps both substr calls in range.
  if (msg.size() != kHeader + labelLen + protocolLen) return base::Fail("data channel open: bad lengths");
  open.label = std::string(msg.substr(kHeader, labelLen));
  open.protocol = std::string(msg.substr(kHeader + labelLen, protocolLen));
  return open;
}

uint32_t PPIDFor(bool isText, size_t size) {
  if (isText) return size == 0 ? kPPIDStringEmpty : kPPIDString;
  return size == 0 ? kPPIDBinaryEmpty : kPPIDBinary;
}

}  // namespace rtc
