/*
 * Runs commands for the Wine tests and looks at what they leave behind in files, in /proc and on
 * the X display. Commands go through shell or spawnToFiles, which write to files that slurp reads
 * back once the command has ended. WINEPREFIX ties the parts together: the Wine commands inherit
 * it, prefixPids filters by it and configDir builds on it. A test starts the server and prepares
 * the prefix before installHost, whose Wine process has to trust the server's test certificate.
 */
#include "wine_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/log.h"

// POSIX leaves this declaration to the program; posix_spawnp below needs it to hand the test's
// environment on, WINEPREFIX included.
extern char** environ;

namespace winehost {

namespace fs = std::filesystem;

namespace {

const std::string kCerts = AV_TEST_CERTS;

// A file of its own for each call: tests run commands from more than one thread.
fs::path scratchFile(const char* what) {
  // The process id separates test programs that run side by side, the atomic counter the calls and
  // threads within one.
  static std::atomic<int> calls{0};
  return fs::temp_directory_path() /
         ("av-wine-" + std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(calls++) + ".txt");
}

}  // namespace

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from a null pointer, which getenv returns for an unset
  // variable.
  return v ? v : "";
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // Copies until end of file instead of asking for the size first, which matters for /proc, where
  // files report a size of 0.
  s << f.rdbuf();
  return s.str();
}

// The newline before the closing brace ends the last command, so cmd needs no semicolon of its
// own.
std::string shell(const std::string& cmd, int* status) {
  fs::path out = scratchFile("shell");
  // In braces: the redirections apply to the whole command line, not only to
  // the last command of a pipeline.
  int rc = std::system(("{ " + cmd + "\n} >'" + out.string() + "' 2>&1 </dev/null").c_str());
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::string text = slurp(out);
  std::error_code ec;
  fs::remove(out, ec);
  return text;
}

pid_t spawnToFiles(std::vector<std::string> argv, const fs::path& out, const fs::path& err, bool ownGroup) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err.empty()) {
    // Sharing one descriptor gives both streams one file offset. Opening the file a second time
    // would let them overwrite each other. The actions run in order, so descriptor 1 already
    // points to the file here.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why a caller can kill
    // the negative pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // These pointers lead into the strings of argv, which has to stay unchanged until the spawn. The
  // list must end with a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

int waitStatus(pid_t pid) {
  // waitpid takes 0 and negative numbers as groups or as "any child", so the -1 of a failed start
  // must not reach it.
  if (pid <= 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int runToFiles(std::vector<std::string> argv, const fs::path& out, const fs::path& err) {
  return waitStatus(spawnToFiles(std::move(argv), out, err, false));
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // One last look after the bound, for a condition that came true during the final sleep. It also
  // gives a bound of zero one check.
  return cond();
}

std::vector<pid_t> prefixPids(const std::vector<std::string>& words) {
  std::vector<pid_t> out;
  std::string prefix = "WINEPREFIX=" + env("WINEPREFIX");
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = slurp(e.path() / "cmdline");
    // A process that ended meanwhile, or that cannot be read, gives empty text and drops out here.
    // The arguments are separated by null bytes, so each word has to lie within one argument.
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return cmd.find(w) == std::string::npos; }))
      continue;
    std::string environ = slurp(e.path() / "environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    // The newlines on both sides force a match of the whole entry: a prefix /tmp/p does not match
    // a process with /tmp/p2.
    if (("\n" + environ).find("\n" + prefix + "\n") == std::string::npos) continue;
    out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<pid_t> servicePids() { return prefixPids({"ambervolta-agent.exe", "--mode=host"}); }
std::vector<pid_t> helperPids() { return prefixPids({"ambervolta-agent.exe", "--mode=helper"}); }

fs::path configDir() { return fs::path(env("WINEPREFIX")) / "drive_c" / "ProgramData" / "Ambervolta"; }

base::Result<std::string> installHost(const fs::path& exe, devserver::Server& server) {
  // Counted before the install, so that hellos of earlier connections do not satisfy the wait:
  // after two hellos it waits for the third.
  int hellos = server.HelloCount();
  fs::path out = scratchFile("install");
  int rc = runToFiles({"wine", exe.string(), "install", "--key", "key-1", "--server", server.Origin()}, out);
  std::string output = slurp(out);
  std::error_code ec;
  fs::remove(out, ec);
  if (rc != 0) return base::Fail("install: exit status " + std::to_string(rc) + "\n" + output);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto hello = server.WaitHello(ctx, hellos + 1);
  if (!hello)
    return base::Fail("no hello after the install: " + hello.error().message() + "\n" + output +
                      "\nservice.log:\n" + slurp(configDir() / "service.log") + "\nhelper.log:\n" +
                      slurp(configDir() / "helper.log"));
  return hello;
}

std::string waitWindow(const std::string& pattern) {
  // 300 rounds with a pause of 100 ms give the 30 seconds, plus the time that the searches take.
  for (int i = 0; i < 300; i++) {
    std::string id = shell("xdotool search --name '" + pattern + "' 2>/dev/null | head -1");
    if (!id.empty()) {
      // Drops the newline that ends the printed id.
      id.pop_back();
      return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

std::string shotsDir() {
  return env("AV_UI_SHOTS").empty() ? fs::temp_directory_path().string() : env("AV_UI_SHOTS");
}

std::unique_ptr<devserver::Server> startServer(devserver::Options o, const fs::path& log) {
  o.certFile = kCerts + "/server.pem";
  o.keyFile = kCerts + "/server.key";
  if (!log.empty()) o.log = std::make_shared<base::Logger>(std::fopen(log.c_str(), "w"), true);
  auto s = devserver::Server::Start(o);
  if (!s) {
    ADD_FAILURE() << "the dev server did not start: " << s.error().message();
    return nullptr;
  }
  return std::move(*s);
}

bool trustTestAuthority(const fs::path& winBuild) {
  fs::path out = scratchFile("trust");
  int rc = runToFiles({"wine", (winBuild / "tests/win/win_trust_root.exe").string(), kCerts + "/ca.pem"}, out);
  std::string text = slurp(out);
  std::error_code ec;
  fs::remove(out, ec);
  if (rc != 0) ADD_FAILURE() << "win_trust_root failed with status " << rc << ":\n" << text;
  return rc == 0;
}

bool preparePrefix(const fs::path& winBuild) {
  // Comes first so that the lasting Wine processes start under shell's redirections; the commands
  // after it then find them running.
  shell("wine cmd /c exit; wineserver -p0");
  int rc = 0;
  std::string out = shell(std::string("'") + AV_PRIVATE_FOLDERS + "'", &rc);
  if (rc != 0) {
    ADD_FAILURE() << "the prefix's shell folders stay links into the home folder:\n" << out;
    return false;
  }
  if (!trustTestAuthority(winBuild)) return false;
  shell("wine reg add 'HKCU\\Software\\Wine\\WineBrowser' /v Browsers /d true /f");
  return true;
}

}  // namespace winehost
