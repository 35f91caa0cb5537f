// Runs one accepted session over its own WebSocket until it ends.
#pragma once

#include "client/agent.h"

namespace client {

void runSession(agent& a, const base::Context& runCtx, const net::WebSocketPtr& ws,
                const protocol::Control& req);

}  // namespace client
