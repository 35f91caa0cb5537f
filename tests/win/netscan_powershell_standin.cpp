// A stand-in for powershell.exe in the deployment test: checks the
// arguments, the script file and the request on standard input the way the
// agent must pass them, then prints result lines as the deployment script
// would: every seventh target fails, the others end with the installer's
// "Exitcode: 0" for the agent to judge, the last one is never reported. The
// script it was given is copied to "deploy.ps1.ran" beside it.
#include <windows.h>

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/text.h"
#include "netscan/records.h"

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "standin: %s\n", why);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 7 || std::wstring(argv[1]) != L"-NoProfile" || std::wstring(argv[2]) != L"-NonInteractive" ||
      std::wstring(argv[3]) != L"-ExecutionPolicy" || std::wstring(argv[4]) != L"Bypass" ||
      std::wstring(argv[5]) != L"-File")
    return refuse("bad arguments");
  // "<folder>\deploy-<suffix>.ps1": a file of its own for every run.
  std::wstring script = argv[6];
  size_t slash = script.rfind(L'\\');
  if (slash == std::wstring::npos || script.compare(slash, 8, L"\\deploy-") != 0 || script.size() < slash + 13 ||
      script.substr(script.size() - 4) != L".ps1")
    return refuse("bad script path");
  std::ifstream in(std::filesystem::path(script), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return refuse("no script file");
  if (text.substr(0, 3) != "\xEF\xBB\xBF") return refuse("script without byte order mark");
  std::ofstream(std::filesystem::path(script.substr(0, slash) + L"\\deploy.ps1.ran"), std::ios::binary) << text;

  std::string line;
  std::getline(std::cin, line);
  std::string json(line.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(json.data()), json.size(), line.data(), line.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return refuse("input is not Base64");
  json.resize(len);
  auto req = netscan::DecodeDeployRequest(json);
  if (!req || req->Password.empty()) return refuse("input is not a request");
  if (base::Narrow(GetCommandLineW()).find(req->Password) != std::string::npos) return refuse("password on the command line");

  std::fprintf(stderr, "WARNUNG: Stellvertreter\n");
  for (size_t i = 0; i + 1 < req->Targets.size(); i++) {
    bool failed = i % 7 == 3;
    std::printf("{\"target\":\"%s\",\"state\":\"%s\",\"message\":\"%s\"}\n", req->Targets[i].c_str(),
                failed ? "failed" : "done", failed ? "Zugriff verweigert" : "Installation beendet. Exitcode: 0");
    std::fflush(stdout);
  }
  return 0;
}
