// Host mode: the service runtime that keeps the helper alive, and the
// helper's side of the stop event.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "winsvc/log.h"

namespace winsvc {

// Entry of --mode=host: refuses to run outside the service manager, loads the
// registration at configPath and runs the service until it is stopped.
base::Status runHost(const std::string& exe, const std::string& configPath);

// Helper side: watches the named stop event and calls onStop once it is
// signalled. Destroying the watch ends the watching (and waits for it).
class StopWatch {
 public:
  virtual ~StopWatch() = default;
};
base::Result<std::unique_ptr<StopWatch>> WatchHelperStop(const std::string& name, std::function<void()> onStop,
                                                         std::function<void(const std::string&)> log);

// Runs the sub-command "open-website" (with the address, when not empty) as
// the logged-on user and waits up to 10 seconds for it.
base::Status OpenHostWebsite(const std::string& exe, const std::string& address);
// Starts a sub-command as the logged-on user without waiting.
base::Status openHostSetup(const std::string& exe, const std::string& subcommand);

}  // namespace winsvc
