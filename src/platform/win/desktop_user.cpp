// The user side of the desktop object: running work as the console user, the
// user's folders, the browser roots, the user's name and the lock screen.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <filesystem>
#include <thread>

#include "base/text.h"
#include "platform/win/desktop.h"
#include "win/errors.h"
#include "win/handle.h"

namespace platform {

base::Result<win::OwnedHandle> consoleUserToken() {
  DWORD session = WTSGetActiveConsoleSessionId();
  HANDLE tok = nullptr;
  if (session == 0xFFFFFFFF || !WTSQueryUserToken(session, &tok)) return base::Fail("no interactive user logged on");
  return win::OwnedHandle(tok);
}

namespace {

// A known folder of the identity the calling thread runs as: inside RunAsUser
// that is the console user, elsewhere the process's user.
base::Result<std::string> userFolder(REFKNOWNFOLDERID id) {
  HANDLE tok = nullptr;
  win::OwnedHandle threadToken;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &tok)) threadToken.reset(tok);
  wchar_t* path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, threadToken.get(), &path);
  std::string out;
  if (SUCCEEDED(hr) && path) out = base::Narrow(path);
  CoTaskMemFree(path);
  if (FAILED(hr)) return base::Fail(win::errnoErr("SHGetKnownFolderPath", static_cast<DWORD>(hr)));
  return out;
}

base::Status makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(base::PathOf(dir), ec);
  if (ec) return base::Fail("mkdir " + dir + ": " + ec.message());
  return {};
}

std::string wtsSessionString(DWORD session, WTS_INFO_CLASS what) {
  wchar_t* buf = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buf, &bytes)) return "";
  std::string s = buf ? base::Narrow(buf) : "";
  WTSFreeMemory(buf);
  return s;
}

std::string joinAccount(const std::string& domain, const std::string& user) {
  return domain.empty() ? user : domain + "\\" + user;
}

// The account the process runs as, looked up on this machine.
std::string processUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return "";
  win::OwnedHandle tok(raw);
  DWORD size = 0;
  GetTokenInformation(tok.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<char> info(size);
  if (!GetTokenInformation(tok.get(), TokenUser, info.data(), size, &size)) return "";
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use)) return "";
  return joinAccount(base::Narrow(domain), base::Narrow(name));
}

bool processRunning(const std::wstring& exe) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  win::OwnedHandle owned(snap);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (_wcsicmp(e.szExeFile, exe.c_str()) == 0) return true;
  return false;
}

}  // namespace

base::Status desktop::RunAsUser(std::function<base::Status()> fn) {
  if (!opts_.HostMode) return fn();
  auto tok = consoleUserToken();
  if (!tok) return base::Fail(tok.error());
  // A fresh thread per call, so that the caller's thread never changes
  // identity. If RevertToSelf fails, nothing else ever runs on that thread:
  // it ends with this call and takes the impersonation with it.
  base::Status result;
  try {
    std::jthread worker([&] {
      if (!ImpersonateLoggedOnUser(tok->get())) {
        result = base::Fail(win::errnoErr("ImpersonateLoggedOnUser", GetLastError()));
        return;
      }
      try {
        result = fn();
      } catch (const std::exception& e) {
        result = base::Fail(std::string("panic in RunAsUser: ") + e.what());
      } catch (...) {
        result = base::Fail("panic in RunAsUser: unknown exception");
      }
      (void)RevertToSelf();
    });
  } catch (const std::system_error& e) {
    return base::Fail(std::string("RunAsUser: ") + e.what());
  }
  return result;
}

base::Result<std::string> desktop::IncomingDir() {
  auto dir = userFolder(FOLDERID_Desktop);
  if (!dir) return base::Fail(base::Wrap("desktop folder", dir.error()));
  if (auto st = makeDirs(*dir); !st) return base::Fail(st.error());
  return dir;
}

base::Result<std::string> desktop::ClipboardDir() {
  auto local = userFolder(FOLDERID_LocalAppData);
  if (!local) return base::Fail(base::Wrap("local app data folder", local.error()));
  std::string dir = *local + "\\Ambervolta\\Zwischenablage";
  if (auto st = makeDirs(dir); !st) return base::Fail(st.error());
  return dir;
}

base::Result<std::vector<protocol::Entry>> desktop::Roots() {
  std::wstring buf(512, L'\0');
  DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.assign(n, L'\0');
    n = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return base::Fail(win::errnoErr("GetLogicalDriveStrings", GetLastError()));
  std::vector<protocol::Entry> roots;
  for (size_t at = 0; at < n;) {
    size_t end = buf.find(L'\0', at);
    if (end == std::wstring::npos || end == at) break;
    std::wstring root = buf.substr(at, end - at);
    UINT type = GetDriveTypeW(root.c_str());
    if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_REMOTE)
      roots.push_back(protocol::Entry{.Name = base::Narrow(root), .Dir = true});
    at = end + 1;
  }
  for (REFKNOWNFOLDERID id : {FOLDERID_Desktop, FOLDERID_Documents, FOLDERID_Downloads}) {
    auto dir = userFolder(id);
    if (dir && !dir->empty()) roots.push_back(protocol::Entry{.Name = *dir, .Dir = true});
  }
  return roots;
}

std::string desktop::UserName() {
  if (!opts_.HostMode) return processUser();
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) return "";
  std::string user = wtsSessionString(session, WTSUserName);
  if (user.empty()) return "";
  return joinAccount(wtsSessionString(session, WTSDomainName), user);
}

// The wallpaper of the identity the calling thread runs as; empty for a
// plain colour.
std::string currentWallpaper() {
  wchar_t buf[260] = {};
  if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, 260, buf, 0)) return "";
  return base::Narrow(buf);
}

// Flags 0: neither written to the profile nor broadcast, so the user's stored
// setting never changes.
bool setWallpaper(const std::string& path) {
  std::wstring w = base::Widen(path);
  return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, w.data(), 0) != 0;
}

bool desktop::LockScreenVisible() {
  if (!opts_.HostMode) return false;
  auto desk = openInputDesktop(calls_);
  if (!desk) return false;
  auto name = desktopName(desk->get(), calls_);
  if (!name || _stricmp(name->c_str(), "Winlogon") != 0) return false;
  return processRunning(L"logonui.exe");
}

}  // namespace platform
