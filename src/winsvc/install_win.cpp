#include <windows.h>

#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/win/errors.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

using namespace std::chrono_literals;

const wchar_t* const kDisplayName = L"Ambervolta Fernwartung";
const wchar_t* const kDescription =
    L"Ambervolta Fernwartung: ermöglicht autorisierten Technikern den Fernzugriff auf diesen Computer.";

base::Error lastErr(const std::string& op) { return platform::errnoErr(op, GetLastError()); }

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
  return base::Fail(platform::errnoErr(errPrefix, code));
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
  if (code != ERROR_INSUFFICIENT_BUFFER) return base::Fail(platform::errnoErr("query service config", code));
  std::vector<BYTE> buf(need);
  if (!QueryServiceConfigW(svc, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), need, &need))
    return base::Fail(lastErr("query service config"));
  return buf;
}

}  // namespace

base::Status Install(const std::string& exe) {
  OwnedService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return base::Fail(lastErr("connect to service manager"));
  std::wstring binPath = base::Widen(serviceBinaryPath(exe));
  OwnedService svc(OpenServiceW(scm.get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!svc) {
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
    return base::Fail(platform::errnoErr("open service", code));
  }
  if (auto st = stopService(svc.get(), 20s); !st) return st;
  if (!DeleteService(svc.get())) return base::Fail(lastErr("delete service"));
  return {};
}

base::Status stopService(SC_HANDLE svc, base::Duration timeout) {
  SERVICE_STATUS s{};
  if (!QueryServiceStatus(svc, &s)) return base::Fail(lastErr("query service"));
  if (s.dwCurrentState == SERVICE_STOPPED) return {};
  if (s.dwCurrentState != SERVICE_STOP_PENDING) {
    SERVICE_STATUS ignored{};
    if (!ControlService(svc, SERVICE_CONTROL_STOP, &ignored)) {
      DWORD code = GetLastError();
      if (code != ERROR_SERVICE_NOT_ACTIVE) return base::Fail(platform::errnoErr("stop service", code));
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
  if (rc != ERROR_SUCCESS) return base::Fail(platform::errnoErr("open policy key", static_cast<DWORD>(rc)));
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
  if (rc != ERROR_SUCCESS) return base::Fail(platform::errnoErr("set SoftwareSASGeneration", static_cast<DWORD>(rc)));
  return {};
}

}  // namespace winsvc
