#include "client/session_runner.h"

#include "client/session.h"

namespace client {

void runSession(agent& a, const base::Context& runCtx, const net::WebSocketPtr& ws,
                const protocol::Control& req) {
  session s(a, ws, req, 90);
  s.run(runCtx);
}

}  // namespace client
