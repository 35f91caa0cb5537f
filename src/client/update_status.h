// The helper's view of the service's update state: the status file read
// every few seconds and shown as two lines.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "platform/ui.h"

namespace client {

// Until ctx ends: at once and then every period, reads the status file at
// path and shows its two lines; an unreadable file shows as "pending" for
// version.
void showUpdateStatus(const base::Context& ctx, platform::UpdateDisplay& display, const std::string& path,
                      const std::string& version, base::Duration period = std::chrono::seconds(5));

}  // namespace client
