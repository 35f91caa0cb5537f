// A stand-in for Windows PowerShell, for tests of the script runners. It
// checks the arguments and the script file it is given, then follows the
// steps in "<script>.standin" beside the script, one per line:
//   out PATH    copy a recorded output to standard output
//   lines PATH  the same, one line at a time, flushed after each
//   err TEXT    write TEXT to standard error
//   wait PATH   wait until PATH exists
//   flood MB    write MB megabytes of filler lines
//   hang PATH   start a child of itself that writes its process id to PATH,
//               then both sleep until killed
//   exit N      end with status N
// Without such a file it prints nothing and ends with 0, as Wine's
// placeholder does. It records its arguments in "<script>.args" and a copy
// of the script it was given in "<script>.ran". <script> is the script's
// name without the suffix that each run's file has ("inventory-1f2e.ps1"
// is "inventory.ps1"), so a test can prepare steps before the name exists.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "stand-in: %s\n", why.c_str());
  return 64;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string baseName(const std::string& path) {
  auto p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// "inventory-<suffix>.ps1" → "inventory.ps1".
std::string withoutSuffix(const std::string& name) {
  auto dash = name.rfind('-');
  if (dash == std::string::npos || name.size() < 4 || name.substr(name.size() - 4) != ".ps1") return name;
  return name.substr(0, dash) + ".ps1";
}

void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

long pid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

bool startChild(const std::string& self, const std::string& pidFile) {
#ifdef _WIN32
  std::string line = "\"" + self + "\" --hang-child \"" + pidFile + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
#else
  std::vector<std::string> argv{self, "--hang-child", pidFile};
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t p = 0;
  return posix_spawn(&p, self.c_str(), nullptr, nullptr, a.data(), environ) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--hang-child") {
    std::ofstream(args[1]) << pid();
    sleepForever();
  }
  const std::vector<std::string> fixed{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};
  if (args.size() < 6 || !std::equal(fixed.begin(), fixed.end(), args.begin())) return fail("unexpected arguments");
  const std::string script = args[5];
  const std::string file = baseName(script);
  const std::string name = withoutSuffix(file);
  if (name == file) return fail("script without a name of its own: " + file);
  // Beside the script: the steps and the records, under the plain name.
  const std::string plain = script.substr(0, script.size() - file.size()) + name;
  std::string marker;
  if (name == "inventory.ps1") {
    if (args.size() != 6) return fail("inventory.ps1 takes no arguments");
    marker = "Get-CimInstance -ClassName Win32_OperatingSystem";
  } else if (name == "winupdate.ps1") {
    if (args.size() != 8 || args[6] != "-Action" || (args[7] != "search" && args[7] != "install"))
      return fail("winupdate.ps1 needs -Action search or install");
    marker = "Microsoft.Update.Session";
  } else {
    return fail("unknown script " + name);
  }
  std::string text = readFile(script);
  if (text.rfind("\xEF\xBB\xBF", 0) != 0) return fail("script without byte-order mark");
  if (text.find(marker) == std::string::npos) return fail("script does not look like " + name);
  {
    std::ofstream rec(plain + ".args", std::ios::binary);
    for (const auto& a : args) rec << a << "\n";
    std::ofstream(plain + ".ran", std::ios::binary) << text;
  }

  std::ifstream steps(plain + ".standin");
  std::string line;
  while (std::getline(steps, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto sp = line.find(' ');
    std::string cmd = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd == "out") {
      std::string out = readFile(arg);
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    } else if (cmd == "lines") {
      std::ifstream in(arg, std::ios::binary);
      std::string l;
      while (std::getline(in, l)) {
        std::fputs((l + "\n").c_str(), stdout);
        std::fflush(stdout);
      }
    } else if (cmd == "err") {
      std::fputs((arg + "\n").c_str(), stderr);
      std::fflush(stderr);
    } else if (cmd == "wait") {
      while (!std::ifstream(arg)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (cmd == "flood") {
      std::string chunk;
      for (int i = 0; i < 16384; i++) chunk += "filler line of a scripting host that talks too much .........\n";
      long long want = std::stoll(arg) * 1048576, done = 0;
      while (done < want) {
        size_t n = std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        if (n == 0) return 1;
        done += static_cast<long long>(n);
      }
      std::fflush(stdout);
    } else if (cmd == "hang") {
      if (!startChild(argv[0], arg)) return fail("cannot start the child");
      sleepForever();
    } else if (cmd == "exit") {
      std::fflush(stdout);
      return std::stoi(arg);
    }
  }
  return 0;
}
