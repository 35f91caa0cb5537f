// The monitors of the desktop, in the order the session protocol numbers them.
#pragma once

#include <vector>

#include "base/error.h"
#include "protocol/records.h"

namespace platform {

// All monitors, sorted and numbered (sortMonitors). "EnumDisplayMonitors:
// <cause>" or "no monitors found" when there are none to list.
base::Result<std::vector<protocol::Monitor>> enumMonitors();

// The primary monitor first, the others left to right and, at the same left
// edge, top to bottom; then Index = position.
void sortMonitors(std::vector<protocol::Monitor>& mons);

}  // namespace platform
