// Whether a process runs, for the video crash guard.
#include <windows.h>

#include "client/video.h"

namespace client {

int64_t currentProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool processAlive(int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  DWORD code = 0;
  const bool alive = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

}  // namespace client
