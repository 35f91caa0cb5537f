// The stand-in platform's desktop for builds without a real one.
#include "platform/sim/sim_desktop.h"

namespace platform {

void Init() {}

base::Result<DesktopPtr> NewDesktop(const Options& opts) { return std::make_shared<SimDesktop>(opts); }

}  // namespace platform
