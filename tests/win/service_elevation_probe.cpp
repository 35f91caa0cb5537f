// Ends with the elevation type of its own token as exit status (100 when it
// cannot be read): what a program started for the user runs with.
#include <windows.h>

int main() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 100;
  TOKEN_ELEVATION_TYPE type{};
  DWORD n = 0;
  BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n);
  CloseHandle(token);
  return ok ? static_cast<int>(type) : 100;
}
