// Test tool: ends the agent's helper process (the agent process whose parent
// is the agent's service process) with TerminateProcess, as a crash would.
// Prints the number of processes ended.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 1;
  std::map<DWORD, std::pair<DWORD, std::wstring>> procs;  // pid → (parent, name)
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    procs[e.th32ProcessID] = {e.th32ParentProcessID, e.szExeFile};
  CloseHandle(snap);
  int ended = 0;
  for (const auto& [pid, p] : procs) {
    auto parent = procs.find(p.first);
    if (_wcsicmp(p.second.c_str(), L"ambervolta-agent.exe") != 0 || parent == procs.end() ||
        _wcsicmp(parent->second.second.c_str(), L"ambervolta-agent.exe") != 0)
      continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (h && TerminateProcess(h, 9)) ended++;
    if (h) CloseHandle(h);
  }
  std::printf("%d\n", ended);
  return ended > 0 ? 0 : 1;
}
