// Setting WinRM's trusted hosts back after a deployment that was ended before
// its script could do so itself.
#include <filesystem>

#include "base/text.h"
#include "inventory/process.h"
#include "netscan/deploy.h"
#include "netscan/deploy_script.h"
#include "netscan/engine.h"

namespace netscan {

base::Status restoreTrustedHosts(const base::Context& ctx, const std::string& dir, const std::string& program) {
  std::error_code ec;
  const auto saved = base::PathOf(dir) / kTrustedHostsSaved;
  if (!std::filesystem::exists(saved, ec)) return {};
  auto cmd = inventory::command(dir, program, kRestoreScriptName, kRestoreScript, {});
  if (!cmd) return base::Fail(base::Wrap("restore TrustedHosts", cmd.error()));
  auto proc = inventory::startProcess(ctx, cmd->program, cmd->args);
  if (!proc) return base::Fail(base::Wrap("restore TrustedHosts", proc.error()));
  // The output means nothing; it is read so that the script never waits on a full pipe.
  char buf[4096];
  for (auto n = (*proc)->Read(buf, sizeof buf); n && *n > 0; n = (*proc)->Read(buf, sizeof buf)) {
  }
  std::string status = (*proc)->Wait();
  if (std::filesystem::exists(saved, ec)) {
    std::string err = tail((*proc)->ErrorOutput(), 300);
    return base::Fail("restore TrustedHosts: " + status + (err.empty() ? "" : ": " + err));
  }
  return {};
}

base::Status Host::RestoreLeftovers(const base::Context& ctx) const {
  std::string program = PowerShell.empty() ? inventory::powerShellPath() : PowerShell;
  if (program.empty() || Dir.empty()) return {};
  return restoreTrustedHosts(ctx, Dir, program);
}

}  // namespace netscan
