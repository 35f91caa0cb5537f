// The service runtime: the dispatcher, the control handler (Execute) and its
// three workers: the helper supervisor, the pipe server and the updater.
#include <windows.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "base/context.h"
#include "base/tasks.h"
#include "base/text.h"
#include "config/config.h"
#include "win/errors.h"
#include "win/handle.h"
#include "winsvc/host.h"
#include "winsvc/launch_win.h"
#include "winsvc/pipe.h"
#include "winsvc/service_config.h"
#include "winsvc/supervisor.h"
#include "winsvc/updater.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

static_assert(kConsoleConnect == WTS_CONSOLE_CONNECT && kConsoleDisconnect == WTS_CONSOLE_DISCONNECT &&
              kSessionLogon == WTS_SESSION_LOGON && kSessionLogoff == WTS_SESSION_LOGOFF);

struct ControlRequest {
  DWORD control = 0, eventType = 0, session = 0;
};

// Control requests from the dispatcher's thread to Execute, one at a time.
class ControlQueue {
 public:
  void Push(ControlRequest r) {
    std::lock_guard lock(mu_);
    q_.push_back(r);
    cv_.notify_all();
  }
  ControlRequest Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty(); });
    auto r = q_.front();
    q_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControlRequest> q_;
};

// The one service of this process.
struct Running {
  ServiceConfig cfg;
  ServiceLogPtr log;
  SERVICE_STATUS_HANDLE status = nullptr;
  SERVICE_STATUS current{};
  std::mutex statusMu;
  ControlQueue controls;
};
Running* running = nullptr;

void report(DWORD state, DWORD accepted, DWORD waitHint, DWORD exitCode = 0) {
  std::lock_guard lock(running->statusMu);
  SERVICE_STATUS& s = running->current;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = accepted;
  s.dwWin32ExitCode = exitCode;
  s.dwWaitHint = waitHint;
  s.dwCheckPoint = 0;
  SetServiceStatus(running->status, &s);
}

void reportCurrent() {
  std::lock_guard lock(running->statusMu);
  SetServiceStatus(running->status, &running->current);
}

DWORD WINAPI onControl(DWORD control, DWORD eventType, void* data, void*) {
  DWORD session = 0;
  if (control == SERVICE_CONTROL_SESSIONCHANGE && data) session = static_cast<WTSSESSION_NOTIFICATION*>(data)->dwSessionId;
  running->controls.Push({control, eventType, session});
  return NO_ERROR;
}

void Execute() {
  const ServiceConfig& cfg = running->cfg;
  ServiceLog& log = *running->log;
  report(SERVICE_START_PENDING, 0, 0);
  log.Log("service starting, version " + cfg.Version);
  std::error_code ec;
  std::filesystem::remove(base::PathOf(cfg.ExePath + ".old"), ec);  // left by a self-update

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  supervisor sup(NewLauncher(cfg.ExePath, running->log), running->log);
  updater upd(cfg, running->log, UpdateStatusPath());
  PipeActions actions{sendSAS, [&upd] { return upd.checkNow(); }, [logp = running->log] { return restartWindows(logp); }};
  base::Tasks workers;  // after what the workers use: joined first
  auto start = [&](const char* what, std::function<void()> fn) {
    auto st = workers.Go(std::move(fn), [logp = running->log, what](const base::Error& e) {
      logp->Log(std::string(what) + ": " + e.message());
    });
    if (!st) log.Log(std::string("start ") + what + ": " + st.error().message());
  };
  start("supervisor", [&sup, ctx = ctx] { sup.run(ctx); });
  start("pipe server", [&actions, logp = running->log, ctx = ctx] { serveSAS(ctx, logp, actions); });
  start("updater", [&upd, &sup, ctx = ctx] {
    upd.run(ctx, [&sup] {
      // The helper goes first; the service manager's recovery actions then
      // start the service again, from the new executable.
      sup.stop();
      ExitProcess(1);
    });
  });
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE, 0);

  for (;;) {
    ControlRequest r = running->controls.Pop();
    switch (r.control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        log.Log("service stopping");
        report(SERVICE_STOP_PENDING, 0, 10000);
        cancel();
        workers.Wait();
        return;
      case SERVICE_CONTROL_INTERROGATE:
        reportCurrent();
        break;
      case SERVICE_CONTROL_SESSIONCHANGE:
        onSessionChange(sup, log, r.eventType, r.session);
        break;
      default:
        log.Log("unexpected control request " + std::to_string(r.control));
    }
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  running->status = RegisterServiceCtrlHandlerExW(kServiceName, onControl, nullptr);
  if (!running->status) {
    running->log->Log("register control handler: " + win::errnoErr("RegisterServiceCtrlHandlerEx", GetLastError()).message());
    return;
  }
  auto st = base::Guard("service handler", [] { Execute(); });
  if (!st) running->log->Log(st.error().message());
  report(SERVICE_STOPPED, 0, 0, 0);
}

// Whether the parent process is the service manager ("services.exe").
base::Result<bool> isService() {
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return base::Fail(win::errnoErr("CreateToolhelp32Snapshot", GetLastError()));
  win::OwnedHandle snap(raw);
  DWORD self = GetCurrentProcessId(), parent = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  if (parent == 0) return false;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == parent) return _wcsicmp(e.szExeFile, L"services.exe") == 0;
  }
  return false;
}

}  // namespace

base::Status RunService(const ServiceConfig& cfg) {
  auto [log, closeLog] = openLog(cfg.LogPath);
  Running r;
  r.cfg = cfg;
  if (r.cfg.ExePath.empty()) {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    r.cfg.ExePath = base::Narrow(std::wstring_view(buf, n));
  }
  r.log = log;
  running = &r;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain}, {nullptr, nullptr}};
  base::Status st;
  if (!StartServiceCtrlDispatcherW(table)) {
    base::Error e = win::errnoErr("StartServiceCtrlDispatcher", GetLastError());
    log->Log(e.message());  // the log's own prefix says "service: "
    st = base::Fail(e);
  }
  running = nullptr;
  closeLog();
  return st;
}

base::Status runHost(const std::string& exe, const std::string& configPath) {
  auto svc = isService();
  if (!svc) return base::Fail(svc.error());
  if (!*svc) return base::Fail("--mode=host läuft nur als Windows-Dienst; zur Installation den Installer verwenden");
  auto cfg = config::LoadConfig(configPath);
  if (!cfg) return base::Fail(base::WrapText("Konfiguration: " + cfg.error().message(), cfg.error()));
  ServiceConfig sc;
  sc.ExePath = exe;
  sc.Version = kServiceVersion;
  sc.Server = cfg->Server;
  sc.UpdateKey = decodeUpdateKey(kReleaseKey);
  sc.LogPath = base::PathText(base::PathOf(ConfigDir()) / "service.log");
  return RunService(sc);
}

namespace {

class EventWatch final : public StopWatch {
 public:
  EventWatch(HANDLE event, HANDLE quit) : event_(event), quit_(quit) {}
  ~EventWatch() override {
    SetEvent(quit_.get());
    if (thread_.joinable()) thread_.join();
  }
  base::Status start(std::function<void()> onStop, std::function<void(const std::string&)> log) {
    auto t = base::StartThread("helper stop watcher", [this, onStop = std::move(onStop), log = std::move(log)] {
      HANDLE both[2] = {event_.get(), quit_.get()};
      DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) {
        onStop();
      } else if (r != WAIT_OBJECT_0 + 1 && log) {
        log("wait for helper shutdown event: result " + base::HexPrefixed(r) + ", " +
            win::errnoErr("WaitForMultipleObjects", GetLastError()).message());
      }
    });
    if (!t) return base::Fail(t.error());
    thread_ = std::move(*t);
    return {};
  }

 private:
  win::OwnedHandle event_, quit_;
  std::jthread thread_;  // last: joined before the handles close
};

}  // namespace

base::Result<std::unique_ptr<StopWatch>> WatchHelperStop(const std::string& name, std::function<void()> onStop,
                                                         std::function<void(const std::string&)> log) {
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, base::Widen(name).c_str());
  if (!h) return base::Fail(win::errnoErr("OpenEvent", GetLastError()));
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!quit) {
    CloseHandle(h);
    return base::Fail(win::errnoErr("CreateEvent", GetLastError()));
  }
  auto w = std::make_unique<EventWatch>(h, quit);
  if (auto st = w->start(std::move(onStop), std::move(log)); !st) return base::Fail(st.error());
  return std::unique_ptr<StopWatch>(std::move(w));
}

}  // namespace winsvc
