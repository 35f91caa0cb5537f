// The service pipe on Windows: the server loop in the service, and the
// helper's client call. Both sides use overlapped I/O waited for in steps, so
// that the service's end, or a time limit, ends any wait.
#include <windows.h>
#include <sddl.h>

#include <optional>

#include "platform/win/errors.h"
#include "platform/win/handle.h"
#include "platform/win/seh_guard.h"
#include "winsvc/pipe.h"
#include "winsvc/pipe_win.h"

namespace winsvc {

namespace {

constexpr auto kStep = std::chrono::milliseconds(250);

}  // namespace

bool sleepCtx(const base::Context& ctx, base::Duration d) { return !ctx.WaitFor(d); }

base::Result<DWORD> overlappedWait(const base::Context& ctx, HANDLE h, OVERLAPPED* ov, DWORD startErr,
                                   std::optional<base::Duration> limit) {
  DWORD n = 0;
  if (startErr == 0) {
    if (!GetOverlappedResult(h, ov, &n, TRUE)) return base::Fail(platform::errnoErr("GetOverlappedResult", GetLastError()));
    return n;
  }
  if (startErr != ERROR_IO_PENDING) return base::Fail(platform::errnoErr("overlapped operation", startErr));
  std::optional<base::TimePoint> deadline;
  if (limit) deadline = base::Clock::now() + *limit;
  for (;;) {
    DWORD w = WaitForSingleObject(ov->hEvent, static_cast<DWORD>(kStep.count()));
    if (w == WAIT_OBJECT_0) {
      if (!GetOverlappedResult(h, ov, &n, TRUE)) return base::Fail(platform::errnoErr("GetOverlappedResult", GetLastError()));
      return n;
    }
    if (ctx.Done() || (deadline && base::Clock::now() >= *deadline)) {
      CancelIoEx(h, ov);
      GetOverlappedResult(h, ov, &n, TRUE);  // the operation must be over before ov goes
      if (ctx.Done()) return base::Fail(ctx.Err());
      return base::Fail("timeout");
    }
  }
}

base::Status sasConnect(const base::Context& ctx, HANDLE pipe, HANDLE event) {
  ResetEvent(event);
  OVERLAPPED ov{};
  ov.hEvent = event;
  DWORD startErr = ConnectNamedPipe(pipe, &ov) ? 0 : GetLastError();
  if (startErr == ERROR_PIPE_CONNECTED) return {};
  auto r = overlappedWait(ctx, pipe, &ov, startErr, std::nullopt);
  if (!r) return base::Fail(r.error());
  return {};
}

void handleSAS(HANDLE pipe, HANDLE event, const ServiceLogPtr& log, const PipeActions& actions, const PipeTiming& timing) {
  const base::Context none = base::Context::Background();
  char buf[kPipeMessageMax];
  ResetEvent(event);
  OVERLAPPED rov{};
  rov.hEvent = event;
  DWORD startErr = ReadFile(pipe, buf, sizeof buf, nullptr, &rov) ? 0 : GetLastError();
  auto got = overlappedWait(none, pipe, &rov, startErr, timing.ioLimit);
  if (!got) {
    log->Log("sas: read: " + got.error().message());
    return;
  }
  std::string reply = answerRequest(std::string_view(buf, *got), actions, *log);
  ResetEvent(event);
  OVERLAPPED wov{};
  wov.hEvent = event;
  startErr = WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &wov) ? 0 : GetLastError();
  auto put = overlappedWait(none, pipe, &wov, startErr, timing.ioLimit);
  if (!put) {
    log->Log("sas: write: " + put.error().message());
    return;
  }
  FlushFileBuffers(pipe);  // the client has the reply before the instance is disconnected
}

void serveSAS(const base::Context& ctx, const ServiceLogPtr& log, const PipeActions& actions) {
  serveSASWith(ctx, log, actions, PipeTiming{});
}

void serveSASWith(const base::Context& ctx, const ServiceLogPtr& log, const PipeActions& actions, const PipeTiming& timing) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr)) {
    log->Log("sas: security descriptor: " +
             platform::errnoErr("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError()).message());
    return;
  }
  struct freeSD {
    PSECURITY_DESCRIPTOR p;
    ~freeSD() { LocalFree(p); }
  } sdOwner{sd};
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) {
    log->Log("sas: CreateEvent: " + platform::errnoErr("CreateEvent", GetLastError()).message());
    return;
  }
  platform::OwnedHandle event(ev);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  while (!ctx.Done()) {
    HANDLE p = CreateNamedPipeW(timing.name.c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512, 0,
                                &sa);
    if (p == INVALID_HANDLE_VALUE) {
      log->Log("sas: CreateNamedPipe: " + platform::errnoErr("CreateNamedPipe", GetLastError()).message());
      if (!sleepCtx(ctx, timing.createPause)) return;
      continue;
    }
    platform::OwnedHandle pipe(p);
    auto st = sasConnect(ctx, pipe.get(), event.get());
    if (st) {
      handleSAS(pipe.get(), event.get(), log, actions, timing);
    } else if (!ctx.Done()) {
      log->Log("sas: ConnectNamedPipe: " + st.error().message());
      sleepCtx(ctx, timing.connectPause);
    }
    DisconnectNamedPipe(pipe.get());
  }
}

base::Status sendSAS() {
  // From the system folder only: a sas.dll beside the executable must not run as LocalSystem.
  HMODULE lib = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return base::Fail(platform::errnoErr("SendSAS unavailable (sas.dll)", GetLastError()));
  struct freeLib {
    HMODULE h;
    ~freeLib() { FreeLibrary(h); }
  } libOwner{lib};
  using SendSASFn = VOID(WINAPI*)(BOOL);
  auto fn = reinterpret_cast<SendSASFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SendSAS")));
  if (!fn) return base::Fail(platform::errnoErr("SendSAS unavailable (no SendSAS in sas.dll)", GetLastError()));
  // A placeholder SendSAS (Wine's raises when called) must not end the service.
  return platform::CallGuarded(
      "SendSAS", [](void* f) { reinterpret_cast<SendSASFn>(f)(FALSE); },  // FALSE: the caller is a service
      reinterpret_cast<void*>(fn));
}

base::Status restartWindows(const ServiceLogPtr& log) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
    return base::Fail(platform::errnoErr("OpenProcessToken", GetLastError()));
  platform::OwnedHandle token(raw);
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid))
    return base::Fail(platform::errnoErr("LookupPrivilegeValue", GetLastError()));
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES prev{};
  DWORD prevSize = sizeof prev;
  // AdjustTokenPrivileges reports a privilege the token lacks only through
  // the last error.
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, &prev, &prevSize) || GetLastError() != ERROR_SUCCESS)
    return base::Fail(platform::errnoErr("AdjustTokenPrivileges", GetLastError()));
  base::Status st;
  wchar_t msg[] = L"Ambervolta: Ein Administrator hat einen Neustart angefordert. Bitte speichern Sie Ihre Arbeit.";
  if (!InitiateSystemShutdownExW(nullptr, msg, 30, FALSE, TRUE,
                                 SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE))
    st = base::Fail(platform::errnoErr("InitiateSystemShutdownEx", GetLastError()));
  if (!AdjustTokenPrivileges(token.get(), FALSE, &prev, prevSize, nullptr, nullptr))
    log->Log("restart: restore shutdown privilege: " + platform::errnoErr("AdjustTokenPrivileges", GetLastError()).message());
  return st;
}

base::Status pipeRequestWith(const std::wstring& name, const std::string& request, base::Duration limit) {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 20; attempt++) {
    if (attempt > 0) Sleep(100);
    // Identification level: the service may tell who asks, never act as it.
    h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    err = GetLastError();
    if (err != ERROR_PIPE_BUSY) break;
  }
  if (h == INVALID_HANDLE_VALUE) return base::Fail(platform::errnoErr("connect to service", err));
  platform::OwnedHandle pipe(h);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
    return base::Fail(platform::errnoErr("SetNamedPipeHandleState", GetLastError()));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) return base::Fail(platform::errnoErr("CreateEvent", GetLastError()));
  platform::OwnedHandle event(ev);
  // One limit for write and read together: a hanging service makes the call
  // fail instead of blocking the helper.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit);
  struct cancelAtEnd {
    base::CancelFunc f;
    ~cancelAtEnd() { f(); }
  } end{cancel};
  OVERLAPPED wov{};
  wov.hEvent = event.get();
  DWORD startErr = WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), nullptr, &wov) ? 0 : GetLastError();
  if (auto w = overlappedWait(ctx, pipe.get(), &wov, startErr, std::nullopt); !w)
    return base::Fail(base::Wrap("write request", w.error()));
  char buf[kPipeMessageMax];
  ResetEvent(event.get());
  OVERLAPPED rov{};
  rov.hEvent = event.get();
  startErr = ReadFile(pipe.get(), buf, sizeof buf, nullptr, &rov) ? 0 : GetLastError();
  auto r = overlappedWait(ctx, pipe.get(), &rov, startErr, std::nullopt);
  if (!r) return base::Fail(base::Wrap("read reply", r.error()));
  return judgeReply(std::string_view(buf, *r));
}

base::Status pipeRequest(const std::string& request) {
  return pipeRequestWith(kPipeName, request, std::chrono::seconds(10));
}

}  // namespace winsvc
