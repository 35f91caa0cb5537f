// Deployment on Windows: the script written to the configuration folder,
// Windows PowerShell started on it without a window, the request handed
// over on standard input (never on the command line or in a file), and the
// result lines read from standard output as they come.
#include <windows.h>

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "base/guard.h"
#include "base/text.h"
#include "inventory/script_file.h"
#include "netscan/deploy.h"
#include "netscan/deploy_script.h"
#include "netscan/engine.h"
#include "netscan/records_json.h"
#include "win/child_process.h"

namespace netscan {

namespace {

constexpr size_t kStderrKept = 4096;
constexpr size_t kStderrQuoted = 300;

base::Error lastError(const std::string& what) {
  DWORD code = GetLastError();
  return base::Error(what + ": " + std::system_category().message(static_cast<int>(code)));
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose other end the child gets (neither end is inheritable: the
// child gets its own copy of its end, and no other child ever sees one).
bool childPipe(Handle& ours, Handle& theirs, bool childReads) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  ours.h = childReads ? w : r;
  theirs.h = childReads ? r : w;
  return true;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

void erase(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Under a limit of its own, not under the run's context, which may have ended.
base::Status restoreAfterRun(const std::string& dir, const std::string& program) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRestoreLimit);
  base::Status st = restoreTrustedHosts(ctx, dir, program);
  cancel();
  return st;
}

}  // namespace

bool Host::CanDeploy() const { return true; }

DeployRun Host::Deploy(const base::Context& parent, const DeployRequest& req, DeployRun initial,
                       const std::function<void(DeployRun)>& progress) {
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::hours(2));
  std::wstring dir = base::Widen(Dir);
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return failDeploy(std::move(initial), lastError("create " + Dir), progress);
  // Written fresh under a name of its own and removed when the run is over.
  auto written = inventory::writeScript(Dir, "deploy", kDeployScript);
  if (!written) return failDeploy(std::move(initial), written.error(), progress);
  std::wstring script = base::Widen((*written)->path());
  std::wstring exe = base::Widen(PowerShell);
  if (exe.empty()) {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return failDeploy(std::move(initial), lastError("system directory"), progress);
    exe = std::wstring(system, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  }
  // A list left changed by an earlier run that was ended early is set back
  // first; while that fails, a run that would change the list again (and save
  // the changed list as the one to go back to) is refused.
  if (auto st = restoreAfterRun(Dir, base::Narrow(exe)); !st && req.TrustHosts)
    return failDeploy(std::move(initial),
                      base::WrapText("TrustedHosts der letzten Verteilung konnte nicht wiederhergestellt werden: " +
                                         st.error().message(),
                                     st.error()),
                      progress);
  std::string json = protocol::json::Encode(req);
  std::string line = base64(json) + "\n";
  erase(json);

  Handle inOurs, inTheirs, outOurs, outTheirs, errOurs, errTheirs;
  if (!childPipe(inOurs, inTheirs, true) || !childPipe(outOurs, outTheirs, false) || !childPipe(errOurs, errTheirs, false)) {
    erase(line);
    return failDeploy(std::move(initial), lastError("create pipe"), progress);
  }
  std::wstring cmd = L"\"" + exe + L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + script + L"\"";
  win::ChildStart start;
  start.application = exe;
  start.commandLine = cmd;
  start.stdIn = inTheirs.h;
  start.stdOut = outTheirs.h;
  start.stdErr = errTheirs.h;
  auto child = win::StartChild(start);
  if (!child) {
    erase(line);
    base::Error err = base::Wrap("start", child.error());
    return failDeploy(std::move(initial), base::WrapText("PowerShell konnte nicht gestartet werden: " + err.message(), err),
                      progress);
  }
  HANDLE process = child->process.get();  // closed with child
  inTheirs.reset();
  outTheirs.reset();
  errTheirs.reset();
  // The end of the context (or of the two hours) ends PowerShell, which
  // closes its output and so ends the reading below.
  base::Registration kill = ctx.OnDone([h = process] { TerminateProcess(h, 1); });

  std::string errors;  // the last bytes of standard error; the reader's until it is joined
  auto writer = base::StartThread("deploy stdin", [&] {
    DWORD wrote = 0;
    WriteFile(inOurs.h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    erase(line);
    inOurs.reset();
  });
  auto reader = base::StartThread("deploy stderr", [&] {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(errOurs.h, buf, sizeof buf, &got, nullptr) && got > 0) {
      errors.append(buf, got);
      if (errors.size() > kStderrKept) errors.erase(0, errors.size() - kStderrKept);
    }
  });
  if (!writer) {  // PowerShell waits for its input: end it instead
    TerminateProcess(process, 1);
    erase(line);
  }
  if (!reader) errOurs.reset();

  auto readOut = [&]() -> std::optional<std::string> {
    char buf[65536];
    DWORD got = 0;
    if (!ReadFile(outOurs.h, buf, sizeof buf, &got, nullptr) || got == 0) return std::nullopt;
    return std::string(buf, got);
  };
  auto stderrTail = [&] {
    // Standard error is complete once PowerShell has ended and its reader is done.
    WaitForSingleObject(process, INFINITE);
    if (reader) reader->join();
    return tail(errors, kStderrQuoted);
  };
  DeployRun run = consumeDeploy(
      readOut, [] { return static_cast<int64_t>(std::time(nullptr)); }, progress, stderrTail, std::move(initial));
  WaitForSingleObject(process, INFINITE);
  kill.reset();
  // Also after the end of ctx (the time limit, a service stop): the list is
  // not left trusting the targets.
  (void)restoreAfterRun(Dir, base::Narrow(exe));
  return run;  // the threads are joined as they go out of scope
}

}  // namespace netscan
