#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "win/errors.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

using namespace std::chrono_literals;

const wchar_t* const kDisplayName = L"Ambervolta Fernwartung";
const wchar_t* const kDescription =
    L"Ambervolta Fernwartung: ermöglicht autorisierten Technikern den Fernzugriff auf diesen Computer.";

base::Error lastErr(const std::string& op) { return win::errnoErr(op, GetLastError()); }

// One ChangeServiceConfig2W call. A service manager that answers "invalid
// level" does not know that kind of setting at all (Wine's, for delayed start
// and the non-crash failure flag); that is noted on standard error and
// skipped. Every Windows version this runs on knows all of them.
base::Status config2(SC_HANDLE svc, DWORD level, void* info, const char* what, const std::string& errPrefix) {
  if (ChangeServiceConfig2W(svc, level, info)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_INVALID_LEVEL) {
    base::Logger::Stderr()->Log(std::string("install: the service manager does not implement ") + what +
                                "; left unset");
    return {};
  }
  return base::Fail(win::errnoErr(errPrefix, code));
}

base::Status describe(SC_HANDLE svc, const std::string& errPrefix) {
  SERVICE_DESCRIPTIONW d{const_cast<wchar_t*>(kDescription)};
  if (auto st = config2(svc, SERVICE_CONFIG_DESCRIPTION, &d, "the description", errPrefix); !st) return st;
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  return config2(svc, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "delayed automatic start", errPrefix);
}

base::Result<std::vector<BYTE>> queryConfig(SC_HANDLE svc) {
  DWORD need = 0;
  QueryServiceConfigW(svc, nullptr, 0, &need);
  DWORD code = GetLastError();
  if (code != ERROR_INSUFFICIENT_BUFFER) return base::Fail(win::errnoErr("query service config", code));
  std::vector<BYTE> buf(need);
  if (!QueryServiceConfigW(svc, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), need, &need))
    return base::Fail(lastErr("query service config"));
  return buf;
}

// The executable of a binary path as serviceBinaryPath builds it.
std::wstring imageOf(std::wstring binPath) {
  const std::wstring arg = L" --mode=host";
  if (binPath.size() >= arg.size() && binPath.compare(binPath.size() - arg.size(), arg.size(), arg) == 0)
    binPath.resize(binPath.size() - arg.size());
  if (binPath.size() >= 2 && binPath.front() == L'"' && binPath.back() == L'"') binPath = binPath.substr(1, binPath.size() - 2);
  return binPath;
}

// Ends every other process that runs image: a helper whose service died
// without telling it to stop, or a service process the manager lost touch
// with. They would hold the program folder's executable and go on serving
// sessions. The number ended.
int endProcessesOf(const std::wstring& image) {
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return 0;
  win::OwnedHandle snap(raw);
  const DWORD self = GetCurrentProcessId();
  int ended = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    win::OwnedHandle h(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID));
    if (!h) continue;
    wchar_t path[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(h.get(), 0, path, &n)) continue;
    if (CompareStringOrdinal(path, static_cast<int>(n), image.c_str(), static_cast<int>(image.size()), TRUE) != CSTR_EQUAL)
      continue;
    if (TerminateProcess(h.get(), 1)) {
      WaitForSingleObject(h.get(), 5000);
      ended++;
    }
  }
  return ended;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(base::PathOf(a), base::PathOf(b), ec) && !ec;
}

// Copies exe to the program folder's executable, which may be running still
// (a helper that has not ended yet): a running executable cannot be
// overwritten but can be renamed, so it goes to ".old" first, which the
// service deletes when it starts (as after a self-update).
base::Status placeExecutable(const std::string& exe, const std::string& target) {
  if (sameFile(exe, target)) return {};  // started from the program folder
  std::wstring to = base::Widen(target), fresh = to + L".install", old = to + L".old";
  if (!CopyFileW(base::Widen(exe).c_str(), fresh.c_str(), FALSE)) return base::Fail(lastErr("copy " + exe));
  if (MoveFileExW(fresh.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  if (MoveFileExW(to.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
      MoveFileExW(fresh.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  base::Error err = lastErr("replace " + target);
  DeleteFileW(fresh.c_str());
  return base::Fail(err);
}

}  // namespace

base::Status Install(const std::string& exe, const std::string& target) {
  OwnedService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return base::Fail(lastErr("connect to service manager"));
  std::wstring binPath = base::Widen(serviceBinaryPath(target));
  OwnedService svc(OpenServiceW(scm.get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!svc) {
    if (auto st = placeExecutable(exe, target); !st) return base::Fail(base::Wrap("install executable", st.error()));
    svc.reset(CreateServiceW(scm.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binPath.c_str(), nullptr, nullptr, nullptr,
                             L"LocalSystem", nullptr));
    if (!svc) return base::Fail(lastErr("create service"));
    if (auto st = describe(svc.get(), "create service"); !st) return st;
  } else {
    auto cfg = queryConfig(svc.get());
    if (!cfg) return base::Fail(cfg.error());
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg->data());
    if (auto st = stopService(svc.get(), 20s); !st) return st;
    endProcessesOf(imageOf(q->lpBinaryPathName));
    if (auto st = placeExecutable(exe, target); !st) return base::Fail(base::Wrap("install executable", st.error()));
    if (!ChangeServiceConfigW(svc.get(), q->dwServiceType, SERVICE_AUTO_START, q->dwErrorControl, binPath.c_str(),
                              nullptr, nullptr, nullptr, L"LocalSystem", nullptr, kDisplayName))
      return base::Fail(lastErr("update service config"));
    if (auto st = describe(svc.get(), "update service config"); !st) return st;
  }

  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (auto st = config2(svc.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "recovery actions", "set recovery actions");
      !st)
    return st;
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  if (auto st = config2(svc.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag, "recovery on non-crash failures",
                        "set recovery on non-crash failures");
      !st)
    return st;
  if (auto st = enableSoftwareSAS(); !st) return base::Fail(base::Wrap("enable SoftwareSASGeneration", st.error()));
  if (!StartServiceW(svc.get(), 0, nullptr)) return base::Fail(lastErr("start service"));
  return {};
}

base::Status Uninstall() {
  OwnedService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return base::Fail(lastErr("connect to service manager"));
  OwnedService svc(OpenServiceW(scm.get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!svc) {
    DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return {};
    return base::Fail(win::errnoErr("open service", code));
  }
  std::wstring image;
  if (auto cfg = queryConfig(svc.get()))
    image = imageOf(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg->data())->lpBinaryPathName);
  // A service that cannot be stopped (its process died and the manager's
  // pipe to it is gone) is deleted all the same, or the removal could never
  // finish; what still runs of it (its helper, a lost service process) is
  // ended.
  auto stopped = stopService(svc.get(), 20s);
  int ended = image.empty() ? 0 : endProcessesOf(image);
  if (!DeleteService(svc.get())) {
    DWORD code = GetLastError();
    if (code != ERROR_SERVICE_MARKED_FOR_DELETE) {
      base::Error err = win::errnoErr("delete service", code);
      return base::Fail(stopped ? err : base::WrapText(stopped.error().message() + "; " + err.message(), err));
    }
  }
  if (!stopped) {
    if (image.empty()) return base::Fail(stopped.error());
    base::Logger::Stderr()->Log("uninstall: the service did not stop (" + stopped.error().message() + "); " +
                                std::to_string(ended) + " of its processes ended");
  }
  return {};
}

base::Result<std::vector<std::string>> RemoveProgramDir() {
  const std::string dir = ProgramDir();
  std::vector<std::string> left;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(base::PathOf(dir), ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return left;
    return base::Fail("list " + dir + ": " + ec.message());
  }
  for (const auto& f : files) {
    std::error_code rm;
    std::filesystem::remove_all(f, rm);
    if (!rm) continue;
    // The running executable (uninstall started from here) stays until the
    // next restart.
    if (!MoveFileExW(f.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      return base::Fail(base::Wrap("remove " + base::PathText(f), lastErr("schedule removal")));
    left.push_back(base::PathText(f));
  }
  if (RemoveDirectoryW(base::Widen(dir).c_str())) return left;
  if (!MoveFileExW(base::Widen(dir).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    return base::Fail(base::Wrap("remove " + dir, lastErr("schedule removal")));
  left.push_back(dir);
  return left;
}

base::Status stopService(SC_HANDLE svc, base::Duration timeout) {
  SERVICE_STATUS s{};
  if (!QueryServiceStatus(svc, &s)) return base::Fail(lastErr("query service"));
  if (s.dwCurrentState == SERVICE_STOPPED) return {};
  if (s.dwCurrentState != SERVICE_STOP_PENDING) {
    SERVICE_STATUS ignored{};
    if (!ControlService(svc, SERVICE_CONTROL_STOP, &ignored)) {
      DWORD code = GetLastError();
      if (code != ERROR_SERVICE_NOT_ACTIVE) return base::Fail(win::errnoErr("stop service", code));
    }
  }
  auto deadline = base::Clock::now() + timeout;
  for (;;) {
    if (!QueryServiceStatus(svc, &s)) return base::Fail(lastErr("query service"));
    if (s.dwCurrentState == SERVICE_STOPPED) return {};
    if (base::Clock::now() > deadline)
      return base::Fail("service did not stop within " +
                        base::DurationText(std::chrono::duration_cast<std::chrono::seconds>(timeout)));
    std::this_thread::sleep_for(300ms);
  }
}

base::Status enableSoftwareSAS() {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return base::Fail(win::errnoErr("open policy key", static_cast<DWORD>(rc)));
  // An integer is a REG_DWORD or a REG_QWORD.
  DWORD type = 0, size = sizeof(uint64_t);
  uint64_t value = 0;
  rc = RegQueryValueExW(key, L"SoftwareSASGeneration", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  bool isNumber = rc == ERROR_SUCCESS && ((type == REG_DWORD && size == 4) || (type == REG_QWORD && size == 8));
  if (isNumber && type == REG_DWORD) value &= 0xFFFFFFFFu;
  DWORD want = 0;
  if (isNumber && (value == 1 || value == 3)) {
    RegCloseKey(key);
    return {};
  }
  want = isNumber && value == 2 ? 3 : 1;
  rc = RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&want), sizeof want);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return base::Fail(win::errnoErr("set SoftwareSASGeneration", static_cast<DWORD>(rc)));
  return {};
}

}  // namespace winsvc
