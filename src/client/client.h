// The control client: keeps the agent connected to the server until the
// context ends, shows what the server says and answers its requests.
#pragma once

#include "base/context.h"
#include "client/options.h"

namespace client {

// Runs until the context ends, then returns the context's error.
base::Status Run(const base::Context& ctx, Options opts);

}  // namespace client
