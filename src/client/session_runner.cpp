#include "client/session_runner.h"

namespace client {

// Until the session loop exists, an accepted session only keeps its
// WebSocket open until the server or the run context ends it.
void runSession(agent& a, const base::Context& runCtx, const net::WebSocketPtr& ws,
                const protocol::Control& req) {
  a.logf("session " + req.SessionID + " opened");
  auto stop = runCtx.OnDone([ws] { ws->CloseNow(); });
  while (ws->Read(runCtx)) {
  }
  ws->CloseNow();
  a.logf("session " + req.SessionID + " ended");
}

}  // namespace client
