// When the installer's time limits (600 s for a browser confirmation, 60 s
// otherwise) began: now. The Linux build lets a test say that most of the
// time has already passed (AV_INSTALL_STARTED_AGO, in seconds), so the real
// limits are tested without waiting for them.
#pragma once

#include "base/context.h"

namespace cmd {

base::TimePoint installStart();

}  // namespace cmd
