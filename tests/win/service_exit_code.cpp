// Waits for the running service "Ambervolta" to end and prints its process's
// exit code ("pid N", then "exit N"): the self-update test's view of how the
// service process ended, which Wine's service manager does not report.
#include <windows.h>

#include <cstdio>

int main() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = scm ? OpenServiceW(scm, L"Ambervolta", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS_PROCESS st{};
  DWORD n = 0;
  if (!svc || !QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &n) ||
      st.dwProcessId == 0) {
    std::printf("no service process\n");
    return 1;
  }
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, st.dwProcessId);
  if (!p) {
    std::printf("open process %lu failed\n", st.dwProcessId);
    return 1;
  }
  std::printf("pid %lu\n", st.dwProcessId);
  std::fflush(stdout);
  if (WaitForSingleObject(p, 600000) != WAIT_OBJECT_0) {
    std::printf("still running\n");
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  std::printf("exit %lu\n", code);
  return 0;
}
