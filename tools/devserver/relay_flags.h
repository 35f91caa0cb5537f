// The dev server program's flags for the session relay.
#pragma once

#include <string>

#include "devserver/devserver.h"

namespace devserver {

// Applies one of
//   --ice URL[,USER,CREDENTIAL]  an ICE server for every session (repeatable)
//   --max-file BYTES             "max_file" of every session request
//   --relay-log FILE             log every relayed session message to FILE
// to opts; false after printing what is wrong.
bool ParseRelayFlag(const std::string& flag, const std::string& value, Options& opts);

}  // namespace devserver
