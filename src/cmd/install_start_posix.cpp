#include <cstdlib>

#include "cmd/install_start.h"

namespace cmd {

base::TimePoint installStart() {
  const char* ago = std::getenv("AV_INSTALL_STARTED_AGO");
  long seconds = ago ? std::strtol(ago, nullptr, 10) : 0;
  return base::Clock::now() - std::chrono::seconds(seconds > 0 ? seconds : 0);
}

}  // namespace cmd
