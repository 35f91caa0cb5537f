// Starting the agent again as the logged-on user (never with administrator
// rights) for the actions of the tray menu and the settings window.
#include <windows.h>
#include <wtsapi32.h>

#include "base/text.h"
#include "platform/win/errors.h"
#include "platform/win/handle.h"
#include "winsvc/host.h"
#include "winsvc/launch_win.h"
#include "winsvc/winsvc.h"

namespace winsvc {

namespace {

using platform::errnoErr;
using platform::OwnedHandle;

base::Result<OwnedHandle> startInteractiveAgent(const std::string& exe, const std::string& args) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
    return base::Fail(errnoErr("identify interactive session", GetLastError()));
  HANDLE raw = nullptr;
  if (!WTSQueryUserToken(session, &raw)) return base::Fail(errnoErr("get interactive user token", GetLastError()));
  OwnedHandle user(raw);
  TOKEN_ELEVATION_TYPE type{};
  DWORD n = 0;
  if (!GetTokenInformation(user.get(), TokenElevationType, &type, sizeof type, &n))
    return base::Fail(errnoErr("check interactive token elevation", GetLastError()));
  OwnedHandle limited;
  if (type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(user.get(), TokenLinkedToken, &linked, sizeof linked, &n))
      return base::Fail(errnoErr("get interactive user's limited token", GetLastError()));
    limited.reset(linked.LinkedToken);
  }
  return startOnDefaultDesktop(exe, args, limited ? limited.get() : user.get(), user.get());
}

}  // namespace

base::Status OpenHostWebsite(const std::string& exe, const std::string& address) {
  std::string args = "open-website";
  if (!address.empty()) args += " " + QuoteArg(address);
  auto p = startInteractiveAgent(exe, args);
  if (!p) return base::Fail(p.error());
  DWORD r = WaitForSingleObject(p->get(), 10000);
  if (r == WAIT_FAILED) return base::Fail(errnoErr("wait for browser command", GetLastError()));
  if (r != WAIT_OBJECT_0) return base::Fail("browser command did not finish in time (wait result " + base::HexPrefixed(r) + ")");
  DWORD code = 0;
  if (!GetExitCodeProcess(p->get(), &code)) return base::Fail(errnoErr("get browser command exit code", GetLastError()));
  if (code != 0) return base::Fail("browser command failed (exit code " + std::to_string(code) + ")");
  return {};
}

base::Status openHostSetup(const std::string& exe, const std::string& subcommand) {
  auto p = startInteractiveAgent(exe, subcommand);
  if (!p) return base::Fail(p.error());
  return {};
}

}  // namespace winsvc
