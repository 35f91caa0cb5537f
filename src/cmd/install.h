// The installer's sub-commands and the paths of the machine-wide files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace cmd {

// "agent.json" and "host-password.hash" in the configuration folder.
std::string configPath();
std::string hostPasswordPath();

// Registers the device (unless it is registered already) and installs the service.
base::Status install(const std::vector<std::string>& args);
// Deregisters the device, removes the service, the local files and the
// program folder. With --local the server is not asked (it cannot be
// reached, or is gone for good); further arguments are ignored.
base::Status uninstall(const std::vector<std::string>& args);

}  // namespace cmd
