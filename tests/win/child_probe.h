// The probe of the handle tests: for every handle value in AV_PROBE_HANDLES
// (comma-separated, decimal) it tries to use the parent's objects: write
// "leak" into a pipe and reset an event. The parent sees afterwards whether
// that worked. It notes that it ran in the file AV_PROBE_RAN and ends with 0,
// whatever else its arguments and standard input hold. Where the parent's
// environment does not reach it, "--handles=" and "--ran=" say the same.
// Started as the helper ("--mode=helper"), it also writes the value of TEMP
// into "av-probe-temp" in that folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline int probeHandles(int argc, char** argv) {
  const char* env = std::getenv("AV_PROBE_HANDLES");
  const char* ranEnv = std::getenv("AV_PROBE_RAN");
  std::string list = env ? env : "", ran = ranEnv ? ranEnv : "";
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--handles=", 0) == 0) list = a.substr(10);
    if (a.rfind("--ran=", 0) == 0) ran = a.substr(6);
  }
  std::stringstream values(list);
  for (std::string v; std::getline(values, v, ',');) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v.c_str(), nullptr, 10)));
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) continue;
    DWORD wrote = 0;
    WriteFile(h, "leak", 4, &wrote, nullptr);
    ResetEvent(h);
  }
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) != "--mode=helper") continue;
    if (const char* temp = std::getenv("TEMP")) std::ofstream(std::string(temp) + "\\av-probe-temp") << temp;
  }
  if (!ran.empty()) std::ofstream(ran) << "ran\n";
  return 0;
}
