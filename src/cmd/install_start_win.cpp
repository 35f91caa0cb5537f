#include "cmd/install_start.h"

namespace cmd {

base::TimePoint installStart() { return base::Clock::now(); }

}  // namespace cmd
