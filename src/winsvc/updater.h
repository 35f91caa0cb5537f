// The service's updater: checks the server for a newer signed release on a
// schedule (or at once on request), replaces the service executable in place
// and hands over to the service manager's recovery actions for the restart.
// It publishes what it does in the status file that the helper shows.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "update/status.h"
#include "winsvc/log.h"
#include "winsvc/service_config.h"

namespace winsvc {

struct UpdaterTiming {
  base::Duration firstDelay = std::chrono::minutes(2);
  base::Duration interval = std::chrono::hours(6);    // after a successful check
  base::Duration retry = std::chrono::minutes(15);    // after a failed one
  base::Duration checkLimit = std::chrono::minutes(15);  // fetch and download together
};

class updater {
 public:
  using Rename = std::function<base::Status(const std::string& from, const std::string& to)>;

  updater(ServiceConfig cfg, ServiceLogPtr log, std::string statusPath, UpdaterTiming timing = {});

  // An update key and a server are configured.
  bool enabled() const;
  // Asks for a check at once; false (and nothing asked) when not enabled. A
  // request while one is pending is merged into it. Never blocks.
  bool checkNow();

  // The worker: until ctx ends, or until a new executable is in place, which
  // installed() is told (it stops the helper and ends the process, so that
  // the service manager starts the new executable).
  void run(const base::Context& ctx, const std::function<void()>& installed);
  // One check: true when a newer release has replaced the executable.
  base::Result<bool> checkUpdate(const base::Context& ctx);

  // Tests put their own rename here to fail a step of the replacement.
  void setRename(Rename r) { rename_ = std::move(r); }

 private:
  bool wait(const base::Context& ctx, base::Duration d);  // false when ctx ended
  void writeStatus(const update::Status& s);
  update::Status readStatus();

  const ServiceConfig cfg_;
  const ServiceLogPtr log_;
  const std::string statusPath_;
  const UpdaterTiming timing_;
  Rename rename_;
  base::Chan<bool> trigger_{1};
};

}  // namespace winsvc
