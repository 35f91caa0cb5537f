// usrsctp is process-wide: initialised on the first Acquire and finished
// after the last handle is gone. It runs without threads of its own
// (usrsctp_init_nothreads): no raw IP or UDP sockets, which AF_CONN does not
// need, and no library threads we could not join. One timer thread, owned
// here, drives usrsctp's timers for every association in the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc {

using SctpOutput = int (*)(void* addr, void* buffer, size_t length, uint8_t tos, uint8_t setDF);

class SctpRuntime {
 public:
  // Keeps usrsctp up while alive. The output function must be the same for
  // every handle; it receives the packets of all AF_CONN associations.
  explicit SctpRuntime(SctpOutput output);
  ~SctpRuntime();
  SctpRuntime(const SctpRuntime&) = delete;
  SctpRuntime& operator=(const SctpRuntime&) = delete;
};

}  // namespace rtc
