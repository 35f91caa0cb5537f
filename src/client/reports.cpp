// Network scans and deployments. Each kind has one current run; a change
// counts up its sequence number and a delivery sends the latest state unless
// that number was already sent, so reports made while disconnected go out
// once, with the latest state, after the next connect.
#include <sodium.h>

#include <chrono>

#include "client/reports.h"
#include "netscan/parse_target.h"

namespace client {

namespace {

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Overwrites a secret in its whole buffer: a moved-from short string keeps
// its old bytes beyond its new length, which resize() makes addressable.
void wipe(std::string& secret) {
  secret.resize(secret.capacity());
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// A deployment request for as long as someone uses it; its password is
// overwritten at the latest when the last user lets go.
struct heldRequest {
  netscan::DeployRequest req;
  ~heldRequest() { wipe(req.Password); }
};

// Sends the current run of one kind unless its sequence number was sent.
template <class Run>
void deliverLatest(agent& a, const base::Context& ctx, std::mutex& sendMu, const Run& current, const uint64_t& seq,
                   uint64_t& sent, const char* type, std::string (*encode)(const Run&)) {
  std::lock_guard sending(sendMu);
  Run copy;
  uint64_t copySeq = 0;
  {
    std::lock_guard lock(a.net.mu);
    if (seq == sent || current.State.empty()) return;
    copy = current;
    copySeq = seq;
  }
  protocol::Control m;
  m.Type = type;
  m.Data = encode(copy);
  if (!sendControl(a, ctx, m)) return;  // stays undelivered for the next connection
  std::lock_guard lock(a.net.mu);
  sent = copySeq;
}

}  // namespace

base::Status startNetScan(agent& a, const base::Context& runCtx, const std::string& data,
                          const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keinen Netzwerk-Scan");
  auto req = netscan::DecodeRequest(data);
  if (!req) return base::Fail("Ungültige Scan-Anforderung");
  auto parsed = netscan::ParseCIDR(req->CIDR);
  if (!parsed) return base::Fail(parsed.error());
  netscan::ScanRun run;
  {
    std::lock_guard lock(a.net.mu);
    if (a.net.scan.State == "running") return base::Fail("Auf diesem Host läuft bereits ein Netzwerk-Scan");
    run.CIDR = parsed->prefix.Text();
    run.State = "running";
    run.Message = "Suche nach Geräten im Netzwerk …";
    run.Technician = technician;
    run.StartedAt = unixNow();
    run.Total = static_cast<int64_t>(parsed->count);
    a.net.scan = run;
    a.net.scanSeq++;
  }
  auto started = a.tasks.Go([&a, runCtx, req = *req, run] {
    deliverScan(a, runCtx);
    auto final = a.opts.NetScan->Scan(runCtx, req, run,
                                      [&a, runCtx](netscan::ScanRun r) { publishScan(a, runCtx, r); });
    a.logf("network scan of " + final.CIDR + " by " + final.Technician + ": " + final.State + ": " + final.Message);
    publishScan(a, runCtx, final);
  });
  if (!started) {
    // Nothing runs: the record must not stay "running" for ever.
    std::lock_guard lock(a.net.mu);
    a.net.scan.State = "failed";
    a.net.scan.Message = started.error().message();
    a.net.scan.FinishedAt = unixNow();
    a.net.scanSeq++;
    return base::Fail(started.error());
  }
  return {};
}

void publishScan(agent& a, const base::Context& ctx, const netscan::ScanRun& run) {
  {
    std::lock_guard lock(a.net.mu);
    // The engine reports its final run itself, and the task once more: the
    // same record again is no change and is not sent twice.
    if (a.net.scan != run) {
      a.net.scan = run;
      a.net.scanSeq++;
    }
  }
  deliverScan(a, ctx);
}

void deliverScan(agent& a, const base::Context& ctx) {
  deliverLatest(a, ctx, a.net.scanSendMu, a.net.scan, a.net.scanSeq, a.net.scanSent, "netscan_run",
                &netscan::EncodeScanRun);
}

base::Status validDeployRequest(const netscan::DeployRequest& req) {
  if (req.Targets.empty() || req.Targets.size() > netscan::kMaxDeployTargets)
    return base::Fail("Es sind 1 bis " + std::to_string(netscan::kMaxDeployTargets) + " Ziele erlaubt");
  if (trimmed(req.Username).empty() || req.Password.empty()) return base::Fail("Benutzername und Kennwort fehlen");
  if (trimmed(req.Command).empty() || req.Command.size() > kMaxDeployCommand)
    return base::Fail("Der Befehl ist leer oder zu lang");
  for (const auto& t : req.Targets) {
    if (!netscan::ValidDeployTarget(t)) return base::Fail("„" + t + "“ ist keine IP-Adresse");
  }
  return {};
}

base::Status startNetDeploy(agent& a, const base::Context& runCtx, const std::string& data,
                            const std::string& technician) {
  if (!a.hostMode() || !a.opts.NetScan) return base::Fail("Dieser Agent unterstützt keine Verteilung");
  if (!a.opts.NetScan->CanDeploy())
    return base::Fail("Die Verteilung per PowerShell ist nur von einem Windows-Host aus möglich");
  auto held = std::make_shared<heldRequest>();
  {
    auto decoded = netscan::DecodeDeployRequest(data);
    if (!decoded) return base::Fail("Ungültige Verteil-Anforderung");
    held->req = std::move(*decoded);
    wipe(decoded->Password);
  }
  if (auto st = validDeployRequest(held->req); !st) return st;
  netscan::DeployRun run;
  {
    std::lock_guard lock(a.net.mu);
    if (a.net.deploy.State == "running") return base::Fail("Auf diesem Host läuft bereits eine Verteilung");
    run.State = "running";
    run.Technician = technician;
    run.StartedAt = unixNow();
    for (const auto& t : held->req.Targets) run.Results.push_back({t, "running", ""});
    a.net.deploy = run;
    a.net.deploySeq++;
  }
  auto started = a.tasks.Go([&a, runCtx, held, run] {
    deliverDeploy(a, runCtx);
    auto final = a.opts.NetScan->Deploy(runCtx, held->req, run,
                                        [&a, runCtx](netscan::DeployRun r) { publishDeploy(a, runCtx, r); });
    wipe(held->req.Password);  // the run is over; nothing needs it any more
    a.logf("distribution to " + std::to_string(final.Results.size()) + " target(s) by " + final.Technician + ": " +
           final.State);
    publishDeploy(a, runCtx, final);
  });
  if (!started) {
    std::lock_guard lock(a.net.mu);
    a.net.deploy.State = "failed";
    a.net.deploy.FinishedAt = unixNow();
    for (auto& r : a.net.deploy.Results) {
      r.State = "failed";
      r.Message = started.error().message();
    }
    a.net.deploySeq++;
    return base::Fail(started.error());
  }
  return {};
}

void publishDeploy(agent& a, const base::Context& ctx, const netscan::DeployRun& run) {
  {
    std::lock_guard lock(a.net.mu);
    if (a.net.deploy != run) {
      a.net.deploy = run;
      a.net.deploySeq++;
    }
  }
  deliverDeploy(a, ctx);
}

void deliverDeploy(agent& a, const base::Context& ctx) {
  deliverLatest(a, ctx, a.net.depSendMu, a.net.deploy, a.net.deploySeq, a.net.deploySent, "netdeploy_run",
                &netscan::EncodeDeployRun);
}

}  // namespace client
