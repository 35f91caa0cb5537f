// Whether a process runs, for the video crash guard.
#include <windows.h>

#include "client/video.h"

namespace client {

namespace {

class winProcessCalls final : public processCalls {
 public:
  intptr_t OpenProcess(uint32_t pid, uint32_t& err) override {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    err = h ? 0 : GetLastError();
    return reinterpret_cast<intptr_t>(h);
  }
  bool GetExitCodeProcess(intptr_t h, uint32_t& code) override {
    DWORD c = 0;
    const bool ok = ::GetExitCodeProcess(reinterpret_cast<HANDLE>(h), &c) != 0;
    code = c;
    return ok;
  }
  void CloseHandle(intptr_t h) override { ::CloseHandle(reinterpret_cast<HANDLE>(h)); }
};

}  // namespace

int64_t currentProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool processAlive(int64_t pid) {
  winProcessCalls sys;
  return processAliveThrough(sys, pid);
}

}  // namespace client
