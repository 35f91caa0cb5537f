// Inventory reports and Windows Update runs. Reports go out on whichever
// connection is registered; a run report that finds none stays pending and
// goes out at the start of the next connection.
#include <chrono>

#include "client/reports.h"
#include "inventory/inventory.h"

namespace client {

namespace {

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

base::Status sendControl(agent& a, const base::Context& ctx, const protocol::Control& m) {
  net::WebSocketPtr ws = a.rep.current();
  if (!ws) return base::Fail("keine Verbindung zum Server");
  auto [limited, cancel] = base::WithTimeout(ctx, std::chrono::seconds(20));
  auto st = ws->WriteText(limited, protocol::EncodeControl(m));
  cancel();
  return st;
}

void collectInventory(agent& a, const base::Context& ctx) {
  if (!a.opts.Inventory) return;
  {
    std::lock_guard lock(a.rep.mu);
    if (a.rep.collecting) return;
    a.rep.collecting = true;
  }
  struct clear {
    reporting& rep;
    ~clear() {
      std::lock_guard lock(rep.mu);
      rep.collecting = false;
    }
  } clearAtEnd{a.rep};

  auto inv = a.opts.Inventory->Collect(ctx);
  if (!inv) {
    a.logf("inventory: " + inv.error().message());
    return;
  }
  protocol::Control m;
  m.Type = "inventory";
  m.Data = inventory::Encode(*inv);
  if (m.Data.size() > kMaxInventory) {
    a.logf("inventory: report unusable (" + std::to_string(m.Data.size()) + " bytes, <nil>)");
    return;
  }
  if (auto st = sendControl(a, ctx, m); !st) a.logf("inventory: send: " + st.error().message());
}

void inventoryLoop(agent& a, const base::Context& connCtx) {
  if (connCtx.WaitFor(a.opts.InventoryDelay)) return;
  for (;;) {
    collectInventory(a, connCtx);
    if (connCtx.WaitFor(a.opts.InventoryInterval)) return;
  }
}

base::Status startWindowsUpdate(agent& a, const base::Context& runCtx, const std::string& action,
                                const std::string& technician) {
  if (!a.opts.Inventory) return base::Fail("Dieser Agent unterstützt keine Windows-Updates");
  if (action != "search" && action != "install") return base::Fail("Unbekannte Windows-Update-Aktion");
  inventory::UpdateRun run;
  {
    std::lock_guard lock(a.rep.mu);
    if (inventory::Active(a.rep.run)) return base::Fail("Auf diesem Host läuft bereits eine Windows-Update-Aktion");
    run = a.rep.run = inventory::NewRun(action, technician, unixNow());
    a.rep.runPending = true;
  }
  auto started = a.tasks.Go([&a, runCtx, run]() mutable {
    deliverRun(a, runCtx);
    auto final = a.opts.Inventory->WindowsUpdate(
        runCtx, run, [&a, runCtx](const inventory::UpdateRun& r) { publishRun(a, runCtx, r); });
    a.logf("windows update (" + final.Action + " by " + final.Technician + "): " + final.State + ": " +
           final.Message);
    publishRun(a, runCtx, final);
    if (!runCtx.Done()) collectInventory(a, runCtx);
  });
  if (!started) {
    // Nothing runs: the record must not stay active for ever.
    std::lock_guard lock(a.rep.mu);
    a.rep.run.State = "failed";
    a.rep.run.FinishedAt = unixNow();
    a.rep.run.Message = started.error().message();
    return base::Fail(started.error());
  }
  return {};
}

void publishRun(agent& a, const base::Context& ctx, const inventory::UpdateRun& run) {
  {
    std::lock_guard lock(a.rep.mu);
    // The same record again (the script's first "searching", the final state
    // from both the last progress call and the run's end) is no change.
    if (a.rep.run != run) {
      a.rep.run = run;
      a.rep.runPending = true;
    }
  }
  deliverRun(a, ctx);
}

void deliverRun(agent& a, const base::Context& ctx) {
  std::lock_guard sending(a.rep.sendMu);
  inventory::UpdateRun copy;
  {
    std::lock_guard lock(a.rep.mu);
    if (!a.rep.runPending || a.rep.run.State.empty()) return;
    copy = a.rep.run;
  }
  protocol::Control m;
  m.Type = "winupdate_run";
  m.Data = inventory::Encode(copy);
  if (!sendControl(a, ctx, m)) return;  // stays pending for the next connection
  std::lock_guard lock(a.rep.mu);
  if (a.rep.run.State == copy.State && a.rep.run.Message == copy.Message) a.rep.runPending = false;
}

}  // namespace client
