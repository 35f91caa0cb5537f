// DATA_CHANNEL_OPEN messages from the peer: what is accepted is exactly the
// message's layout, re-encoded byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "rtc/dcep.h"

namespace {

// High byte first, whatever the host's byte order: 0x0102 is appended as 01 02.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view msg(reinterpret_cast<const char*>(data), size);
  auto open = rtc::ParseChannelOpen(msg);
  if (!open) return 0;
  std::string again(1, static_cast<char>(rtc::kDCEPOpen));
  again += static_cast<char>(open->channelType);
  put16(again, open->priority);
  // The 32-bit reliability goes out as two halves, upper first, which keeps it big-endian:
  // 0x00010002 becomes 00 01 00 02.
  put16(again, static_cast<uint16_t>(open->reliability >> 16));
  put16(again, static_cast<uint16_t>(open->reliability & 0xFFFF));
  put16(again, static_cast<uint16_t>(open->label.size()));
  put16(again, static_cast<uint16_t>(open->protocol.size()));
  again += open->label;
  again += open->protocol;
  // The input may continue after the label and protocol, so only the prefix that the rebuilt
  // message covers has to match.
  FUZZ_CHECK(again.size() <= msg.size());
  FUZZ_CHECK(msg.substr(0, again.size()) == again);
  auto back = rtc::ParseChannelOpen(again);
  FUZZ_CHECK(back && *back == *open);
  return 0;
}
