// The retry delays of the control connection: 1, 2, 4, … 32 seconds; 300
// seconds after a rejection; back to 1 second after a connection that lasted
// more than a minute.
#pragma once

#include "base/context.h"

namespace client {

using base::Duration;

class Backoff {
 public:
  // The wait after a connection that ended as described.
  Duration after(bool rejected, Duration lasted);

 private:
  Duration delay_ = std::chrono::seconds(1);
};

}  // namespace client
