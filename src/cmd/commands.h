// The entry's work: sub-commands, flags and the modes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace cmd {

base::Status run(const std::vector<std::string>& args);

base::Status quickSupport(const std::string& server);
base::Status helper(const std::string& executable, const std::string& stopEvent);
base::Status runHost(const std::string& executable);

// The confirmation address that open-website accepts.
bool isConfirmationAddress(const std::string& address);

}  // namespace cmd
