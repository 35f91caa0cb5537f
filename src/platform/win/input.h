// The input records the desktop object sends, one SendInput call per event.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/error.h"
#include "protocol/records.h"

namespace platform {

// The virtual screen: all monitors together, origin and size.
struct VirtualScreen {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Absolute coordinates (0..65535 across the virtual screen) of pixel (x, y)
// of the monitor, x and y first clamped into the monitor.
// "invalid virtual screen <w>x<h>" for a virtual screen of 1 pixel or less.
struct AbsolutePoint {
  int32_t Dx = 0, Dy = 0;
  bool operator==(const AbsolutePoint&) const = default;
};
base::Result<AbsolutePoint> absolutePoint(const protocol::Monitor& mon, int x, int y, const VirtualScreen& vs);

// The flag of button 0 (left), 1 (middle) or 2 (right) going down or up;
// "unknown mouse button <n>" otherwise.
base::Result<DWORD> buttonFlag(int button, bool down);

// The flags of a key event by scan code.
DWORD keyFlags(bool extended, bool down);

// One record for SendInput.
INPUT mouseInput(int32_t dx, int32_t dy, DWORD data, DWORD flags);
INPUT keybdInput(uint16_t scan, bool extended, bool down);

// Sends one record; "SendInput: <cause>" unless it was inserted.
base::Status sendInput(const INPUT& in);

}  // namespace platform
