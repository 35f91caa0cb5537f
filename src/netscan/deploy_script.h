// The deployment script (scripts/deploy.ps1), which ships inside the agent
// and is written fresh for every run.
#pragma once

#include <string_view>

namespace netscan {

// Reads the request as one Base64 line of JSON from standard input and
// prints one JSON line per target: {"target", "state", "message"}.
extern const std::string_view kDeployScript;

// Sets the trusted-hosts list back from the file a run that was ended early
// left beside this script, and deletes the file once the list is set.
extern const std::string_view kRestoreScript;

}  // namespace netscan
