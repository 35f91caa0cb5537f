// Whether a process runs, decided from the answers of the Windows calls.
#include "client/video.h"

namespace client {

bool processAliveThrough(processCalls& sys, int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  uint32_t err = 0;
  intptr_t h = sys.OpenProcess(static_cast<uint32_t>(pid), err);
  // Access denied means the process is there but belongs to someone we may
  // not look at; taking it for dead would switch video off for good.
  if (!h) return err == kErrorAccessDenied;
  uint32_t code = 0;
  const bool alive = !sys.GetExitCodeProcess(h, code) || code == kStillActive;
  sys.CloseHandle(h);
  return alive;
}

}  // namespace client
