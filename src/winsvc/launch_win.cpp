#include "winsvc/launch_win.h"

#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <sodium.h>

#include "base/text.h"
#include "win/child_process.h"
#include "win/errors.h"
#include "winsvc/environment.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

using win::errnoErr;
using win::OwnedHandle;

base::Error lastErr(const std::string& op) { return win::errnoErr(op, GetLastError()); }

// 128 random bits in upper-case Base32 (A-Z, 2-7) without padding: 26 characters.
std::string randomBase32() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += abc[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += abc[(acc << (5 - bits)) & 31];
  return out;
}

class WinHelper final : public Helper {
 public:
  WinHelper(win::OwnedHandle process, win::OwnedHandle event, ServiceLogPtr log)
      : process_(std::move(process)), event_(std::move(event)), log_(std::move(log)) {}
  uint32_t WaitExit() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  void Terminate() override { terminateHelper(process_.get(), event_.get(), *log_); }

 private:
  win::OwnedHandle process_, event_;
  ServiceLogPtr log_;
};

class WinLauncher final : public Launcher {
 public:
  WinLauncher(std::string exe, ServiceLogPtr log) : exe_(std::move(exe)), log_(std::move(log)) {}
  uint32_t ConsoleSession() override { return WTSGetActiveConsoleSessionId(); }
  base::Result<std::unique_ptr<Helper>> Launch(uint32_t session) override {
    win::OwnedHandle event;
    std::string name;
    if (auto e = newHelperStopEvent()) {
      event = std::move(e->first);
      name = e->second;
    } else {
      log_->Log("create helper shutdown event: " + e.error().message() + " (will terminate helper on stop)");
    }
    auto p = launchHelper(exe_, session, name);
    if (!p) return base::Fail(p.error());  // the event closes with its owner
    return std::make_unique<WinHelper>(std::move(*p), std::move(event), log_);
  }

 private:
  std::string exe_;
  ServiceLogPtr log_;
};

}  // namespace

base::Result<std::pair<win::OwnedHandle, std::string>> newHelperStopEvent() {
  std::string name = "Global\\AmbervoltaHelperStop-" + randomBase32();
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr))
    return base::Fail(lastErr("security descriptor"));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateEventW(&sa, TRUE, FALSE, base::Widen(name).c_str());
  DWORD code = GetLastError();
  LocalFree(sd);
  if (!h) return base::Fail(win::errnoErr("CreateEvent", code));
  return std::make_pair(win::OwnedHandle(h), name);
}

base::Result<win::OwnedHandle> launchHelper(const std::string& exe, DWORD session, const std::string& eventName) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &raw)) return base::Fail(lastErr("OpenProcessToken"));
  win::OwnedHandle self(raw);
  HANDLE dup = nullptr;
  if (!DuplicateTokenEx(self.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &dup))
    return base::Fail(lastErr("DuplicateTokenEx"));
  win::OwnedHandle token(dup);
  if (!SetTokenInformation(token.get(), TokenSessionId, &session, sizeof session))
    return base::Fail(lastErr("SetTokenInformation(TokenSessionId)"));
  // Nobody logged on (the logon screen): the helper gets the system's environment.
  HANDLE user = nullptr;
  win::OwnedHandle userToken;
  if (WTSQueryUserToken(session, &user)) userToken.reset(user);
  std::string args = "--mode=helper";
  if (!eventName.empty()) args += " " + QuoteArg("--helper-stop-event=" + eventName);
  // The user's environment, but not the user's temporary folder: the helper
  // and the scripts it runs write there as LocalSystem.
  const std::wstring temp = base::Widen(helperTempDir());
  return startOnDefaultDesktop(exe, args, token.get(), userToken ? userToken.get() : token.get(),
                               {{L"TEMP", temp}, {L"TMP", temp}});
}

std::string helperTempDir() {
  const std::string dir = ConfigDir() + "\\Temp";
  if (CreateDirectoryW(base::Widen(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return dir;
  return ConfigDir();
}

base::Result<win::OwnedHandle> startOnDefaultDesktop(const std::string& exe, const std::string& args, HANDLE token,
                                                HANDLE envToken,
                                                const std::vector<std::pair<std::wstring, std::wstring>>& set) {
  void* block = nullptr;
  if (!CreateEnvironmentBlock(&block, envToken, FALSE)) return base::Fail(lastErr("CreateEnvironmentBlock"));
  const wchar_t* userEnv = static_cast<const wchar_t*>(block);
  std::wstring changed = set.empty() ? std::wstring(userEnv, EnvironmentLength(userEnv))
                                     : SetInEnvironment(std::wstring_view(userEnv, EnvironmentLength(userEnv)), set);
  DestroyEnvironmentBlock(block);
  void* env = changed.data();
  // No handle of the service goes along: the child gets no standard
  // handles and inherits nothing.
  win::ChildStart start;
  start.application = base::Widen(exe);
  start.commandLine = base::Widen(QuoteArg(exe) + " " + args);
  start.token = token;
  start.desktop = L"winsta0\\default";
  start.flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  start.environment = env;
  auto child = win::StartChild(start);
  if (!child) return base::Fail(child.error());
  return std::move(child->process);
}

void terminateHelper(HANDLE process, HANDLE event, ServiceLog& log) {
  if (event && !SetEvent(event)) log.Log("signal helper shutdown: " + lastErr("SetEvent").message());
  if (WaitForSingleObject(process, 1000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
}

std::shared_ptr<Launcher> NewLauncher(const std::string& exe, ServiceLogPtr log) {
  return std::make_shared<WinLauncher>(exe, std::move(log));
}

}  // namespace winsvc
