// The scripting host on Windows: hidden, without a window, inside a job
// object, so that ending the context kills the script and everything it
// started (PowerShell may start further programs).
#include <windows.h>

#include <thread>
#include <vector>

#include "base/text.h"
#include "inventory/process.h"
#include "win/child_process.h"
#include "win/errors.h"
#include "win/handle.h"

namespace inventory {

namespace {

using win::OwnedHandle;

// One argument as CommandLineToArgvW reads it back.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

class winProcess final : public Process {
 public:
  winProcess(win::OwnedHandle process, win::OwnedHandle job, win::OwnedHandle out, win::OwnedHandle err)
      : process_(std::move(process)), job_(std::move(job)), out_(std::move(out)) {
    errReader_ = std::jthread([this, h = std::move(err)] {
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) err_.write(std::string_view(buf, n));
    });
  }

  void watch(const base::Context& ctx) {
    reg_ = ctx.OnDone([this] { kill(true); });
  }

  ~winProcess() override {
    kill(false);
    Wait();
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    DWORD got = 0;
    DWORD want = n > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n);
    if (ReadFile(out_.get(), buf, want, &got, nullptr)) return static_cast<size_t>(got);
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE) return size_t{0};
    return base::Fail(win::errnoErr("read output", e));
  }

  std::string Wait() override {
    std::lock_guard wait(waitMu_);
    if (!result_.empty()) return result_;
    WaitForSingleObject(process_.get(), INFINITE);
    reg_.reset();
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      // Whatever the script left behind would keep the pipes open.
      if (job_) TerminateJobObject(job_.get(), 1);
      result_ = killed_ ? "killed" : "exit status " + std::to_string(code);
    }
    if (errReader_.joinable()) errReader_.join();
    return result_;
  }

  std::string ErrorOutput() const override { return err_.text(); }

 private:
  void kill(bool byContext) {
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (byContext) killed_ = true;
    if (job_) TerminateJobObject(job_.get(), 1);
    else TerminateProcess(process_.get(), 1);
  }

  win::OwnedHandle process_, job_, out_;
  capped err_;
  std::mutex mu_;
  bool ended_ = false, killed_ = false;
  std::mutex waitMu_;
  std::string result_;
  std::jthread errReader_;
  base::Registration reg_;
};

}  // namespace

std::string powerShellPath() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  return base::Narrow(std::wstring(dir, n)) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

base::Result<std::unique_ptr<Process>> startProcess(const base::Context& ctx, const std::string& program,
                                                    const std::vector<std::string>& args) {
  if (program.empty()) return base::Fail("no system folder for Windows PowerShell");
  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!CreatePipe(&outR, &outW, nullptr, 0)) return base::Fail(win::errnoErr("CreatePipe", GetLastError()));
  win::OwnedHandle outRead(outR), outWrite(outW);
  if (!CreatePipe(&errR, &errW, nullptr, 0)) return base::Fail(win::errnoErr("CreatePipe", GetLastError()));
  win::OwnedHandle errRead(errR), errWrite(errW);
  HANDLE nulRaw = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  win::OwnedHandle nul(nulRaw == INVALID_HANDLE_VALUE ? nullptr : nulRaw);

  win::OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring line = quoteArg(base::Widen(program));
  for (const auto& a : args) line += L" " + quoteArg(base::Widen(a));
  // Only these three handles go to the script.
  win::ChildStart start;
  start.application = base::Widen(program);
  start.commandLine = line;
  start.stdIn = nul.get();
  start.stdOut = outW;
  start.stdErr = errW;
  start.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  start.hidden = true;
  auto child = win::StartChild(start);
  if (!child) return base::Fail(base::Wrap("start " + program, child.error()));
  win::OwnedHandle process = std::move(child->process);
  // Without a job the script alone is killed, not what it started.
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(child->thread.get());
  outWrite.reset();
  errWrite.reset();
  auto p = std::make_unique<winProcess>(std::move(process), std::move(job), std::move(outRead), std::move(errRead));
  p->watch(ctx);
  return std::unique_ptr<Process>(std::move(p));
}

}  // namespace inventory
