// Starting the agent again as the logged-on user (never with administrator
// rights) for the actions of the tray menu and the settings window.
#include <windows.h>
#include <wtsapi32.h>

#include "base/text.h"
#include "win/errors.h"
#include "win/handle.h"
#include "winsvc/host.h"
#include "winsvc/launch_win.h"
#include "winsvc/user_token.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

using win::errnoErr;

SysHandle own(HANDLE h) {
  return SysHandle(h, [](void* p) { CloseHandle(p); });
}

class WinUserTokens final : public UserTokens {
 public:
  base::Result<uint32_t> OwnSession() override {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
      return base::Fail(win::errnoErr("identify interactive session", GetLastError()));
    return static_cast<uint32_t>(session);
  }
  base::Result<SysHandle> SessionUser(uint32_t session) override {
    HANDLE raw = nullptr;
    if (!WTSQueryUserToken(session, &raw)) return base::Fail(win::errnoErr("get interactive user token", GetLastError()));
    return own(raw);
  }
  base::Result<Elevation> ElevationOf(const SysHandle& token) override {
    TOKEN_ELEVATION_TYPE type{};
    DWORD n = 0;
    if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &n))
      return base::Fail(win::errnoErr("check interactive token elevation", GetLastError()));
    return static_cast<Elevation>(type);
  }
  base::Result<SysHandle> Linked(const SysHandle& token) override {
    TOKEN_LINKED_TOKEN linked{};
    DWORD n = 0;
    if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &n))
      return base::Fail(win::errnoErr("get interactive user's limited token", GetLastError()));
    return own(linked.LinkedToken);
  }
  base::Result<SysHandle> Start(const std::string& exe, const std::string& args, const SysHandle& token,
                                const SysHandle& envToken) override {
    auto p = startOnDefaultDesktop(exe, args, token.get(), envToken.get());
    if (!p) return base::Fail(p.error());
    auto process = std::make_shared<win::OwnedHandle>(std::move(*p));
    return SysHandle(process, process->get());  // the handle, owned by its owner
  }
};

static_assert(static_cast<int>(Elevation::Default) == TokenElevationTypeDefault &&
              static_cast<int>(Elevation::Full) == TokenElevationTypeFull &&
              static_cast<int>(Elevation::Limited) == TokenElevationTypeLimited);

}  // namespace

base::Result<SysHandle> startInteractiveAgent(const std::string& exe, const std::string& args) {
  WinUserTokens calls;
  return startInteractiveAgent(calls, exe, args);
}

base::Status OpenHostWebsite(const std::string& exe, const std::string& address) {
  std::string args = "open-website";
  if (!address.empty()) args += " " + QuoteArg(address);
  auto p = startInteractiveAgent(exe, args);
  if (!p) return base::Fail(p.error());
  DWORD r = WaitForSingleObject(p->get(), 10000);
  if (r == WAIT_FAILED) return base::Fail(win::errnoErr("wait for browser command", GetLastError()));
  if (r != WAIT_OBJECT_0) return base::Fail("browser command did not finish in time (wait result " + base::HexPrefixed(r) + ")");
  DWORD code = 0;
  if (!GetExitCodeProcess(p->get(), &code)) return base::Fail(win::errnoErr("get browser command exit code", GetLastError()));
  if (code != 0) return base::Fail("browser command failed (exit code " + std::to_string(code) + ")");
  return {};
}

base::Status openHostSetup(const std::string& exe, const std::string& subcommand) {
  auto p = startInteractiveAgent(exe, subcommand);
  if (!p) return base::Fail(p.error());
  return {};
}

}  // namespace winsvc
