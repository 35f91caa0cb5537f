#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "base/log.h"
#include "cmd/commands.h"
#include "platform/sys.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Every DLL loaded by name from now on comes from the system folder only,
  // never from the executable's folder or the working folder: the installed
  // agent runs as LocalSystem.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A window program has no console of its own; when started from one
  // without redirection, its output and errors go to that console.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
  // Line breaks are "\n" on every system, as the programs that read this
  // output expect.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  auto st = cmd::run(platform::Arguments(argc, argv));
  if (!st) {
    base::Logger::Stderr()->Log("ambervolta-agent: " + st.error().message());
    std::fputs(("Fehler: " + st.error().message() + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}
