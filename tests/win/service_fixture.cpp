// A stand-in service program for the installation tests: it runs under the
// service control dispatcher, reports itself running and stops on request.
// While the file "<exe>.stubborn" exists it stays in the stop-pending state;
// every stop control it receives adds a line to "<exe>.stops".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopEvent;
std::wstring self;

void report(DWORD state, DWORD accepted) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = accepted;
  s.dwWaitHint = state == SERVICE_STOP_PENDING ? 10000 : 0;
  SetServiceStatus(statusHandle, &s);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    if (FILE* f = _wfopen((self + L".stops").c_str(), L"a")) {
      std::fputs("stop\n", f);
      std::fclose(f);
    }
    report(SERVICE_STOP_PENDING, 0);
    SetEvent(stopEvent);
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(L"Ambervolta", handler, nullptr);
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  WaitForSingleObject(stopEvent, INFINITE);
  while (exists(self + L".stubborn")) Sleep(100);
  report(SERVICE_STOPPED, 0);
}

}  // namespace

int main() {
  wchar_t buf[MAX_PATH];
  self.assign(buf, GetModuleFileNameW(nullptr, buf, MAX_PATH));
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L"Ambervolta"), serviceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
