// The address rule for deployment targets. A target text goes unchanged into
// PowerShell remoting and into WinRM's trusted-hosts list, so it is checked
// here by one portable rule, the same in every build, rather than by the
// platform's address parser (which on Windows also takes "10.5",
// "012.0.0.5", "0x0a.0.0.5", "10.0.0.5:80" and "[::1]:5985").
#pragma once

#include <string_view>

namespace netscan {

// A canonical dotted IPv4 address (four decimal numbers 0-255 without leading
// zeros) or a plain IPv6 address: groups of one to four hexadecimal digits,
// "::" at most once, optionally ending in a canonical dotted IPv4 address; no
// brackets, port or zone.
bool ValidDeployTarget(std::string_view text);

}  // namespace netscan
