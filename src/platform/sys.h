// Small facts about the process and the machine, and the shell's browser.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// The command-line arguments without the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

base::Result<std::string> ExecutablePath();
// The computer's host name; empty when it cannot be read.
std::string Hostname();
// The user's temporary folder.
std::string TempDir();
// Opens an address with the shell's default action.
base::Status OpenBrowser(const std::string& address);

}  // namespace platform
