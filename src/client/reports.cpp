// The refusals below are final; the runs themselves arrive with the inventory
// collector and the network scanner, which no mode provides yet.
#include "client/reports.h"

namespace client {

namespace {
const char* kNotYet = "diese Funktion ist in dieser Version noch nicht verfügbar";
}

void startLogTail(agent& a, const std::shared_ptr<conn>& c) {
  a.tasks.Go([&a, c] {
    protocol::Control m;
    m.Type = "log_data";
    m.Message = std::string("Das Protokoll konnte nicht gelesen werden: ") + kNotYet;
    if (auto st = c->ws->WriteText(c->ctx, protocol::EncodeControl(m)); !st)
      a.logf("send log: " + st.error().message());
  });
}

void startInventory(agent& a, const std::shared_ptr<conn>& c) {
  a.logf("inventory: collection is not available in this build");
}

base::Status startWindowsUpdate(agent& a, const base::Context& runCtx, const std::string& action,
                                const std::string& technician) {
  if (!a.opts.Inventory) return base::Fail("Dieser Agent unterstützt keine Windows-Updates");
  if (action != "search" && action != "install") return base::Fail("Unbekannte Windows-Update-Aktion");
  return base::Fail(kNotYet);
}

base::Status startScan(agent& a, const base::Context& runCtx, const std::string& data,
                       const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keinen Netzwerk-Scan");
  return base::Fail(kNotYet);
}

base::Status startDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                         const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keine Verteilung");
  if (!a.opts.NetScan->CanDeploy())
    return base::Fail("Die Verteilung per PowerShell ist nur von einem Windows-Host aus möglich");
  return base::Fail(kNotYet);
}

}  // namespace client
