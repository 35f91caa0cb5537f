// The desktop object's file drag export: the collect-file-drag helper does
// the OLE work in a short-lived process of its own, in host mode as the
// console user with the limited token (the elevated half could not receive
// a drop from the user's Explorer), and prints the dropped paths.
#include <windows.h>
#include <userenv.h>

#include <mutex>
#include <thread>

#include "base/guard.h"
#include "base/text.h"
#include "platform/file_drag.h"
#include "win/child_process.h"
#include "platform/win/desktop.h"
#include "win/errors.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

// A bounded reader of one pipe: the helper writes a line, a hostile or broken
// one must not fill the agent's memory.
constexpr size_t kMaxOutput = 1 << 20;

void readAll(HANDLE h, std::string& out) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
    if (out.size() < kMaxOutput) out.append(buf, std::min<size_t>(n, kMaxOutput - out.size()));
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The token the helper runs with in host mode: the console user's, or its
// linked limited token when that is the elevated half of a split token.
base::Result<win::OwnedHandle> helperToken() {
  auto user = consoleUserToken();
  if (!user) return base::Fail(user.error());
  TOKEN_ELEVATION_TYPE type{};
  DWORD got = 0;
  if (!GetTokenInformation(user->get(), TokenElevationType, &type, sizeof type, &got))
    return base::Fail(base::Wrap("Windows-Benutzertoken prüfen", win::errnoErr("GetTokenInformation", GetLastError())));
  if (type != TokenElevationTypeFull) return std::move(*user);
  TOKEN_LINKED_TOKEN linked{};
  if (!GetTokenInformation(user->get(), TokenLinkedToken, &linked, sizeof linked, &got))
    return base::Fail(
        base::Wrap("Windows-Benutzertoken ohne erhöhte Rechte", win::errnoErr("GetTokenInformation", GetLastError())));
  return win::OwnedHandle(linked.LinkedToken);
}

}  // namespace

base::Result<std::vector<std::string>> desktop::ExportFileDrag(const base::Context& parent) {
  auto [ctx, cancel] = base::WithTimeout(parent, 3s);
  struct cancelAtEnd {
    base::CancelFunc& f;
    ~cancelAtEnd() { f(); }
  } cancelGuard{cancel};

  std::wstring exe(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  if (n == 0 || n >= exe.size()) return base::Fail(win::errnoErr("GetModuleFileName", GetLastError()));
  exe.resize(n);
  std::wstring cmdline = L"\"" + exe + L"\" collect-file-drag";

  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!CreatePipe(&outR, &outW, nullptr, 0)) return base::Fail(win::errnoErr("CreatePipe", GetLastError()));
  win::OwnedHandle outRead(outR), outWrite(outW);
  if (!CreatePipe(&errR, &errW, nullptr, 0)) return base::Fail(win::errnoErr("CreatePipe", GetLastError()));
  win::OwnedHandle errRead(errR), errWrite(errW);

  // Only the write ends go to the helper: in host mode it runs as the user,
  // who must not get any handle of this LocalSystem process.
  win::ChildStart start;
  start.application = exe;
  start.commandLine = cmdline;
  start.stdOut = outW;
  start.stdErr = errW;
  win::OwnedHandle token;
  struct environment {
    void* block = nullptr;
    ~environment() {
      if (block) DestroyEnvironmentBlock(block);
    }
  } env;
  if (opts_.HostMode) {
    auto t = helperToken();
    if (!t) return base::Fail(t.error());
    token = std::move(*t);
    start.token = token.get();
    start.desktop = L"winsta0\\default";
    // The user's own environment: the helper's temporary folder is the
    // service's, which the user may not write.
    if (!CreateEnvironmentBlock(&env.block, token.get(), FALSE))
      return base::Fail(win::errnoErr("CreateEnvironmentBlock", GetLastError()));
    start.environment = env.block;
    start.flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  auto child = win::StartChild(start);
  if (!child) return base::Fail(child.error());
  win::OwnedHandle process = std::move(child->process);
  // The helper holds the write ends now; ours would keep the readers waiting.
  outWrite.reset();
  errWrite.reset();

  std::string out, err;
  {
    auto outReader = base::StartThread("read helper output", [&] { readAll(outRead.get(), out); });
    auto errReader = base::StartThread("read helper errors", [&] { readAll(errRead.get(), err); });
    bool killed = false;
    while (WaitForSingleObject(process.get(), 25) == WAIT_TIMEOUT) {
      if (ctx.Done()) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        killed = true;
        break;
      }
    }
    // The process is gone: its pipe ends are closed and both readers end.
    if (!outReader || !errReader) {
      TerminateProcess(process.get(), 1);
      return base::Fail(!outReader ? outReader.error() : errReader.error());
    }
    if (killed) {
      auto why = ctx.Err();
      return base::Fail(why ? why : base::Error("collect-file-drag killed"));
    }
  }  // the readers are joined here
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return base::Fail(win::errnoErr("GetExitCodeProcess", GetLastError()));
  if (code != 0) {
    base::Error failed("exit status " + std::to_string(code));
    std::string text = trimSpace(err);
    if (!text.empty()) return base::Fail(base::Wrap(failed.message(), base::Error(text)));
    return base::Fail(failed);
  }
  return ParseFileDragOutput(out);
}

}  // namespace platform
