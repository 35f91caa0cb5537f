// The service pipe on Windows: the server loop in the service, and the
// helper's client call. Both sides use overlapped I/O waited for in steps, so
// that the service's end, or a time limit, ends any wait.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <expected>
#include <optional>

#include "base/text.h"
#include "win/errors.h"
#include "win/handle.h"
#include "platform/win/seh_guard.h"
#include "winsvc/pipe.h"
#include "winsvc/pipe_win.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

constexpr auto kStep = std::chrono::milliseconds(250);

// Opens the pipe; a busy pipe (every instance in use) is waited for, a
// missing one (the service starting or restarting) tried again, both until
// the deadline. On failure the Windows error of the last attempt.
std::expected<HANDLE, DWORD> openPipe(const std::wstring& name, base::TimePoint deadline) {
  for (;;) {
    // Identification level: the service may tell who asks, never act as it.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD err = GetLastError();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
    if ((err != ERROR_PIPE_BUSY && err != ERROR_FILE_NOT_FOUND) || left.count() <= 0) return std::unexpected(err);
    if (err == ERROR_PIPE_BUSY)
      WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<int64_t>(1, left.count())));
    else
      Sleep(static_cast<DWORD>(std::min<int64_t>(100, left.count())));
  }
}

// The SID of the process's token user as text.
base::Result<std::string> processUser(DWORD pid) {
  win::OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return base::Fail(win::errnoErr("OpenProcess", GetLastError()));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw))
    return base::Fail(win::errnoErr("OpenProcessToken", GetLastError()));
  win::OwnedHandle token(raw);
  alignas(TOKEN_USER) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD n = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &n))
    return base::Fail(win::errnoErr("GetTokenInformation(TokenUser)", GetLastError()));
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text))
    return base::Fail(win::errnoErr("ConvertSidToStringSid", GetLastError()));
  std::string sid = base::Narrow(text);
  LocalFree(text);
  return sid;
}

// The process of the service as the service manager knows it; 0 when it
// does not run or cannot be asked.
uint32_t servicePid() {
  OwnedService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return 0;
  OwnedService svc(OpenServiceW(scm.get(), kServiceName, SERVICE_QUERY_STATUS));
  if (!svc) return 0;
  SERVICE_STATUS_PROCESS status{};
  DWORD n = 0;
  if (!QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &n))
    return 0;
  return status.dwProcessId;
}

}  // namespace

bool sleepCtx(const base::Context& ctx, base::Duration d) { return !ctx.WaitFor(d); }

base::Result<DWORD> overlappedWait(const base::Context& ctx, HANDLE h, OVERLAPPED* ov, DWORD startErr,
                                   std::optional<base::Duration> limit) {
  DWORD n = 0;
  if (startErr == 0) {
    if (!GetOverlappedResult(h, ov, &n, TRUE)) return base::Fail(win::errnoErr("GetOverlappedResult", GetLastError()));
    return n;
  }
  if (startErr != ERROR_IO_PENDING) return base::Fail(win::errnoErr("overlapped operation", startErr));
  std::optional<base::TimePoint> deadline;
  if (limit) deadline = base::Clock::now() + *limit;
  for (;;) {
    DWORD w = WaitForSingleObject(ov->hEvent, static_cast<DWORD>(kStep.count()));
    if (w == WAIT_OBJECT_0) {
      if (!GetOverlappedResult(h, ov, &n, TRUE)) return base::Fail(win::errnoErr("GetOverlappedResult", GetLastError()));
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

namespace {

// One instance of the pipe. The first fails when the name is taken already:
// then someone else would answer the helper, and the service says so in its
// log instead of sharing the name.
HANDLE newInstance(const PipeTiming& timing, SECURITY_ATTRIBUTES* sa, bool first) {
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // Two instances: one served, one listening for the next client.
  return CreateNamedPipeW(timing.name.c_str(), openMode,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 2, 512, 512, 0, sa);
}

}  // namespace

void serveSASWith(const base::Context& ctx, const ServiceLogPtr& log, const PipeActions& actions, const PipeTiming& timing) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr)) {
    log->Log("sas: security descriptor: " +
             win::errnoErr("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError()).message());
    return;
  }
  struct freeSD {
    PSECURITY_DESCRIPTOR p;
    ~freeSD() { LocalFree(p); }
  } sdOwner{sd};
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) {
    log->Log("sas: CreateEvent: " + win::errnoErr("CreateEvent", GetLastError()).message());
    return;
  }
  win::OwnedHandle event(ev);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // The service holds the name from its first instance on: a new instance
  // listens before the connected one is served, so no client ever finds the
  // pipe missing and nobody else can take the name in between.
  win::OwnedHandle listening;
  while (!ctx.Done()) {
    if (!listening) {
      HANDLE p = newInstance(timing, &sa, true);
      if (p == INVALID_HANDLE_VALUE) {
        log->Log("sas: CreateNamedPipe: " + win::errnoErr("CreateNamedPipe", GetLastError()).message());
        if (!sleepCtx(ctx, timing.createPause)) return;
        continue;
      }
      listening.reset(p);
    }
    if (auto st = sasConnect(ctx, listening.get(), event.get()); !st) {
      if (!ctx.Done()) {
        log->Log("sas: ConnectNamedPipe: " + st.error().message());
        sleepCtx(ctx, timing.connectPause);
      }
      DisconnectNamedPipe(listening.get());  // ready for the next client, still holding the name
      continue;
    }
    win::OwnedHandle serving = std::move(listening);
    HANDLE next = newInstance(timing, &sa, false);
    if (next == INVALID_HANDLE_VALUE)
      log->Log("sas: CreateNamedPipe: " + win::errnoErr("CreateNamedPipe", GetLastError()).message());
    else
      listening.reset(next);
    handleSAS(serving.get(), event.get(), log, actions, timing);
    DisconnectNamedPipe(serving.get());
    // Without a second instance the served one listens again: the name is never let go.
    if (!listening) listening = std::move(serving);
  }
}

base::Status sendSAS() {
  // From the system folder only: a sas.dll beside the executable must not run as LocalSystem.
  HMODULE lib = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return base::Fail(win::errnoErr("SendSAS unavailable (sas.dll)", GetLastError()));
  struct freeLib {
    HMODULE h;
    ~freeLib() { FreeLibrary(h); }
  } libOwner{lib};
  using SendSASFn = VOID(WINAPI*)(BOOL);
  auto fn = reinterpret_cast<SendSASFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SendSAS")));
  if (!fn) return base::Fail(win::errnoErr("SendSAS unavailable (no SendSAS in sas.dll)", GetLastError()));
  // A placeholder SendSAS (Wine's raises when called) must not end the service.
  return platform::CallGuarded(
      "SendSAS", [](void* f) { reinterpret_cast<SendSASFn>(f)(FALSE); },  // FALSE: the caller is a service
      reinterpret_cast<void*>(fn));
}

base::Status restartWindows(const ServiceLogPtr& log) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
    return base::Fail(win::errnoErr("OpenProcessToken", GetLastError()));
  win::OwnedHandle token(raw);
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid))
    return base::Fail(win::errnoErr("LookupPrivilegeValue", GetLastError()));
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES prev{};
  DWORD prevSize = sizeof prev;
  // AdjustTokenPrivileges reports a privilege the token lacks only through
  // the last error.
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, &prev, &prevSize) || GetLastError() != ERROR_SUCCESS)
    return base::Fail(win::errnoErr("AdjustTokenPrivileges", GetLastError()));
  base::Status st;
  wchar_t msg[] = L"Ambervolta: Ein Administrator hat einen Neustart angefordert. Bitte speichern Sie Ihre Arbeit.";
  if (!InitiateSystemShutdownExW(nullptr, msg, 30, FALSE, TRUE,
                                 SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE))
    st = base::Fail(win::errnoErr("InitiateSystemShutdownEx", GetLastError()));
  if (!AdjustTokenPrivileges(token.get(), FALSE, &prev, prevSize, nullptr, nullptr))
    log->Log("restart: restore shutdown privilege: " + win::errnoErr("AdjustTokenPrivileges", GetLastError()).message());
  return st;
}

base::Result<PipeServer> pipeServerOf(HANDLE pipe) {
  PipeServer server;
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid))
    return base::Fail(win::errnoErr("GetNamedPipeServerProcessId", GetLastError()));
  server.pid = pid;
  if (auto user = processUser(pid)) server.user = *user;
  server.servicePid = servicePid();
  return server;
}

base::Status checkPipeServer(HANDLE pipe) {
  auto server = pipeServerOf(pipe);
  if (!server) return base::Fail(server.error());
  return judgeServer(*server);
}

base::Status pipeRequestWith(const PipeClient& client, const std::string& request) {
  // One limit for the whole exchange: a hanging service makes the call
  // fail instead of blocking the helper.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), client.limit);
  struct cancelAtEnd {
    base::CancelFunc f;
    ~cancelAtEnd() { f(); }
  } end{cancel};
  auto h = openPipe(client.name, base::Clock::now() + std::min(client.connectLimit, client.limit));
  if (!h) return base::Fail(win::errnoErr("connect to service", h.error()));
  win::OwnedHandle pipe(*h);
  // Before a word is said: whoever else took the name gets nothing.
  if (auto st = client.checkServer(pipe.get()); !st) return base::Fail(base::Wrap("connect to service", st.error()));
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
    return base::Fail(win::errnoErr("SetNamedPipeHandleState", GetLastError()));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) return base::Fail(win::errnoErr("CreateEvent", GetLastError()));
  win::OwnedHandle event(ev);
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

base::Status pipeRequest(const std::string& request) { return pipeRequestWith(PipeClient{}, request); }

}  // namespace winsvc
