// A sas.dll that must never be loaded by the agent: put beside a program, it
// leaves a file "<its own path>.loaded" the moment it is loaded and
// "<its own path>.called" when its SendSAS runs.
#include <windows.h>

#include <string>

namespace {

HMODULE self = nullptr;

void mark(const wchar_t* suffix) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring marker = std::wstring(path, n) + suffix;
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    mark(L".loaded");
  }
  return TRUE;
}

extern "C" __declspec(dllexport) VOID WINAPI SendSAS(BOOL) { mark(L".called"); }
