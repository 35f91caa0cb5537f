// The long-running modes and what each one builds, in order.
#include "base/context.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "client/client.h"
#include "cmd/commands.h"
#include "cmd/install.h"
#include "cmd/settings.h"
#include "platform/desktop.h"
#include "platform/sys.h"
#include "platform/ui.h"
#include "winsvc/host.h"

namespace cmd {

base::Status quickSupport(const std::string& server) {
  platform::Init();
  auto ui = platform::NewUI("quicksupport", nullptr, {});
  if (!ui) return base::Fail(ui.error());
  auto log = base::openLog(base::PathText(base::PathOf(platform::TempDir()) / "ambervolta-quicksupport.log"));
  platform::Options desktopOpts;
  desktopOpts.Logger = log;
  auto desktop = platform::NewDesktop(desktopOpts);
  if (!desktop) return base::Fail(desktop.error());
  struct closer {
    platform::DesktopPtr d;
    ~closer() { d->Close(); }
  } closeDesktop{*desktop};

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  (*ui)->OnExit(cancel);

  base::Tasks tasks;
  tasks.Go([ctx, ui = *ui, desktop = *desktop, log, server] {
    client::Options o;
    o.Server = server;
    o.Mode = "quicksupport";
    o.Version = kVersion;
    o.Hostname = platform::Hostname();
    o.Desktop = desktop;
    o.UI = ui;
    o.Logger = log;
    client::Run(ctx, o);
  });
  (*ui)->ShowStatus("Verbinde mit " + server + " …");
  auto result = (*ui)->Run();
  cancel();
  tasks.Wait();
  return result;
}

base::Status runHost(const std::string& executable) { return winsvc::runHost(executable, configPath()); }

}  // namespace cmd
