// A stand-in for powershell.exe in the deployment test: checks the
// arguments, the script file and the request on standard input the way the
// agent must pass them, then prints result lines as the deployment script
// would: every seventh target fails, the others end with the installer's
// "Exitcode: 0" for the agent to judge, the last one is never reported. The
// script it was given is copied to "deploy.ps1.ran" beside it.
//
// WinRM's trusted-hosts list is the file "standin-trustedhosts.txt" beside
// the script. With "trust_hosts" the stand-in changes it as the script does
// (the old list saved to "trustedhosts.saved" first, set back and the saved
// file deleted at the end); the command "hang" reports the first target and
// then waits to be killed. Run on the restore script ("deploy-restore-..."),
// it sets the list back from the saved file, deletes that and counts the run
// in "standin-restores.txt"; with a file "standin-restore-fails" it fails
// instead.
#include <windows.h>

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/text.h"
#include "netscan/records.h"

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "standin: %s\n", why);
  return 2;
}

std::string readFile(const std::wstring& path) {
  std::ifstream f(std::filesystem::path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& text, bool append = false) {
  std::ofstream f(std::filesystem::path(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << text;
}

bool endsWith(const std::wstring& s, const std::wstring& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

int restore(const std::wstring& folder, const std::string& script) {
  if (script.find("trustedhosts.saved") == std::string::npos || script.find("TrustedHosts") == std::string::npos)
    return refuse("not the restore script");
  if (GetFileAttributesW((folder + L"\\standin-restore-fails").c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "Zugriff verweigert\n");
    return 1;
  }
  const std::wstring saved = folder + L"\\trustedhosts.saved";
  if (GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES) return refuse("no saved list");
  writeFile(folder + L"\\standin-trustedhosts.txt", readFile(saved));
  DeleteFileW(saved.c_str());
  writeFile(folder + L"\\standin-restores.txt", "restored\n", true);
  return 0;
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
      !endsWith(script, L".ps1"))
    return refuse("bad script path");
  bool restoring = script.compare(slash, 16, L"\\deploy-restore-") == 0;
  std::string text = readFile(script);
  if (text.empty()) return refuse("no script file");
  if (text.substr(0, 3) != "\xEF\xBB\xBF") return refuse("script without byte order mark");
  const std::wstring folder = script.substr(0, slash);
  if (restoring) return restore(folder, text);
  writeFile(folder + L"\\deploy.ps1.ran", text);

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

  const std::wstring trusted = folder + L"\\standin-trustedhosts.txt", saved = folder + L"\\trustedhosts.saved";
  const std::string oldHosts = readFile(trusted);
  if (req->TrustHosts) {
    writeFile(saved, oldHosts);
    std::string all = oldHosts;
    for (const auto& t : req->Targets) all += (all.empty() ? "" : ",") + t;
    writeFile(trusted, all);
  }
  std::fprintf(stderr, "WARNUNG: Stellvertreter\n");
  for (size_t i = 0; i + 1 < req->Targets.size(); i++) {
    bool failed = i % 7 == 3;
    std::printf("{\"target\":\"%s\",\"state\":\"%s\",\"message\":\"%s\"}\n", req->Targets[i].c_str(),
                failed ? "failed" : "done", failed ? "Zugriff verweigert" : "Installation beendet. Exitcode: 0");
    std::fflush(stdout);
    if (req->Command == "hang") Sleep(INFINITE);  // until the agent kills it
  }
  if (req->TrustHosts) {
    writeFile(trusted, oldHosts);
    DeleteFileW(saved.c_str());
  }
  return 0;
}
