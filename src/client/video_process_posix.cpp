// Whether a process runs, for the video crash guard (stand-in platform).
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "client/video.h"

namespace client {

int64_t currentProcessID() { return static_cast<int64_t>(getpid()); }

bool processAlive(int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // EPERM: it exists, it only belongs to someone else.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace client
