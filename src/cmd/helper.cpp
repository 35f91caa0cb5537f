// Helper mode: started by the service in the console session, it holds the
// control connection as the host with the stored registration.
#include "base/chan.h"
#include "base/context.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "client/client.h"
#include "config/config.h"
#include "inventory/inventory.h"
#include "netscan/engine.h"
#include "client/update_status.h"
#include "cmd/commands.h"
#include "cmd/install.h"
#include "cmd/settings.h"
#include "hostaccess/hostaccess.h"
#include "platform/desktop.h"
#include "platform/sys.h"
#include "platform/ui.h"
#include "winsvc/host.h"
#include "winsvc/pipe.h"
#include "winsvc/winsvc.h"

namespace cmd {

base::Status helper(const std::string& executable, const std::string& stopEvent) {
  platform::Init();
  auto log = base::openLog(base::PathText(base::PathOf(winsvc::ConfigDir()) / "helper.log"));
  auto cfg = config::LoadConfig(configPath());
  if (!cfg) {
    log->Log("config: " + cfg.error().message());
    return base::Fail(cfg.error());
  }
  // Ends with the helper; the client and a running tenant link live inside it.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto codeRequests = std::make_shared<base::Chan<bool>>(1);
  platform::HostActions actions;
  actions.ConfigurePassword = [executable] { return winsvc::openHostSetup(executable, "set-host-password"); };
  actions.ConfigureAccess = [executable] { return winsvc::openHostSetup(executable, "configure-host-access"); };
  actions.OpenWebsite = [executable] { return winsvc::OpenHostWebsite(executable, ""); };
  actions.DeviceID = cfg->DeviceID;
  actions.LinkTenant = [ctx, executable, c = *cfg](std::function<void(const std::string&)> progress) {
    auto [linkCtx, stop] = base::WithTimeout(ctx, std::chrono::seconds(600));
    auto tenant = hostaccess::LinkTenant(
        linkCtx, c.Server, c.DeviceID, c.Token,
        [executable](const std::string& address) { return winsvc::OpenHostWebsite(executable, address); },
        [&progress](const std::string& text) {
          if (progress) progress(text);
        });
    stop();
    return tenant;
  };
  actions.CheckUpdate = winsvc::RequestUpdateCheck;
  actions.RequestCode = [codeRequests](bool want) -> base::Status {
    if (!codeRequests->TrySend(want)) return base::Fail("eine Anfrage wird bereits bearbeitet");
    return {};
  };
  auto ui = platform::NewUI("host", log, actions);
  if (!ui) return base::Fail(ui.error());
  platform::Options desktopOpts;
  desktopOpts.HostMode = true;
  desktopOpts.SAS = winsvc::RequestSAS;
  desktopOpts.Logger = log;
  auto desktop = platform::NewDesktop(desktopOpts);
  if (!desktop) {
    log->Log("desktop: " + desktop.error().message());
    return base::Fail(desktop.error());
  }
  struct closer {
    platform::DesktopPtr d;
    ~closer() { d->Close(); }
  } closeDesktop{*desktop};

  std::unique_ptr<winsvc::StopWatch> watch;
  if (!stopEvent.empty()) {
    auto w = winsvc::WatchHelperStop(stopEvent, [u = *ui] { u->Quit(); }, [log](const std::string& m) { log->Log(m); });
    if (w) watch = std::move(*w);
    else log->Log("helper shutdown event: " + w.error().message());
  }
  (*ui)->ShowStatus("Verbinde mit dem Server …");

  base::Tasks tasks;
  auto started = tasks.Go([ctx, ui = *ui, desktop = *desktop, log, c = *cfg, codeRequests] {
    client::Options o;
    o.Server = c.Server;
    o.Mode = "host";
    o.Version = kVersion;
    o.DeviceID = c.DeviceID;
    o.Token = c.Token;
    o.HostPasswordPath = hostPasswordPath();
    o.Hostname = platform::Hostname();
    o.Desktop = desktop;
    o.UI = ui;
    o.Logger = log;
    o.CodeRequests = codeRequests;
    o.Restart = winsvc::RequestRestart;
    o.Update = winsvc::RequestUpdateCheck;
    o.LogPath = base::PathText(base::PathOf(winsvc::ConfigDir()) / "helper.log");
    o.VideoGuardDir = winsvc::ConfigDir();
    o.Inventory = std::make_shared<inventory::Host>(winsvc::ConfigDir());
    auto scanner = std::make_shared<netscan::Host>();
    scanner->Dir = winsvc::ConfigDir();
    if (auto st = scanner->RestoreLeftovers(ctx); !st) log->Log("deploy: " + st.error().message());
    o.NetScan = scanner;
    auto st = client::Run(ctx, o);
    log->Log("client stopped: " + (st ? std::string("<nil>") : st.error().message()));
    ui->Quit();
  });
  if (!started) log->Log("start client: " + started.error().message());
  if (auto display = std::dynamic_pointer_cast<platform::UpdateDisplay>(*ui)) {
    auto shown = tasks.Go([ctx, display] {
      client::showUpdateStatus(ctx, *display, winsvc::UpdateStatusPath(), kVersion);
    });
    if (!shown) log->Log("start update status: " + shown.error().message());
  }
  auto result = (*ui)->Run();
  cancel();
  tasks.Wait();
  watch.reset();
  return result;
}

}  // namespace cmd
