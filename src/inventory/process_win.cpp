// The scripting host on Windows: hidden, without a window, inside a job
// object, so that ending the context kills the script and everything it
// started (PowerShell may start further programs).
#include <windows.h>

#include <thread>
#include <vector>

#include "base/text.h"
#include "inventory/process.h"
#include "platform/win/errors.h"
#include "platform/win/handle.h"

namespace inventory {

namespace {

using platform::OwnedHandle;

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
  winProcess(OwnedHandle process, OwnedHandle job, OwnedHandle out, OwnedHandle err)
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
    return base::Fail(platform::errnoErr("read output", e));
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

  OwnedHandle process_, job_, out_;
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
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!CreatePipe(&outR, &outW, &inherit, 0)) return base::Fail(platform::errnoErr("CreatePipe", GetLastError()));
  OwnedHandle outRead(outR), outWrite(outW);
  if (!CreatePipe(&errR, &errW, &inherit, 0)) return base::Fail(platform::errnoErr("CreatePipe", GetLastError()));
  OwnedHandle errRead(errR), errWrite(errW);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));

  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring line = quoteArg(base::Widen(program));
  for (const auto& a : args) line += L" " + quoteArg(base::Widen(a));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = outW;
  si.StartupInfo.hStdError = errW;
  // Only these three handles go to the script: an inheritable pipe end that
  // leaked into a program started meanwhile elsewhere would keep our reads
  // waiting. Without the attribute list, inheritance is as usual.
  std::vector<HANDLE> inherited{outW, errW};
  if (nul) inherited.push_back(nul.get());
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuf(listSize);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  bool haveList = listSize > 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize);
  if (haveList &&
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    haveList = false;
  }
  si.lpAttributeList = haveList ? list : nullptr;
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  std::wstring exe = base::Widen(program);
  BOOL created = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD createError = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(list);
  if (!created) return base::Fail(platform::errnoErr("start " + program, createError));
  OwnedHandle process(pi.hProcess), thread(pi.hThread);
  // Without a job the script alone is killed, not what it started.
  if (job && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
  ResumeThread(pi.hThread);
  outWrite.reset();
  errWrite.reset();
  auto p = std::make_unique<winProcess>(std::move(process), std::move(job), std::move(outRead), std::move(errRead));
  p->watch(ctx);
  return std::unique_ptr<Process>(std::move(p));
}

}  // namespace inventory
