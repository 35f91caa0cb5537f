// The sentinel errors of the WebRTC stack.
#pragma once

#include "base/error.h"

namespace rtc {

extern const base::Error ErrClosed;           // "peer connection closed"
extern const base::Error ErrChannelClosed;    // "data channel closed"
extern const base::Error ErrMessageTooLarge;  // "message too large"

}  // namespace rtc
