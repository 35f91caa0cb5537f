// A quick-support number is only good until its expiry, and the server hands
// out a new one with every hello. A number left on show after that would be
// read out to a technician whom the server then turns away.
#include <chrono>

#include "client/agent.h"

namespace client {

namespace {

constexpr auto kCheckEvery = std::chrono::seconds(1);
const char* kExpiredText = "Die Sitzungsnummer ist abgelaufen – neue Nummer wird angefordert …";

}  // namespace

void renewExpiredCode(agent& a, const std::shared_ptr<conn>& c) {
  int64_t cleared = 0;  // the expiry whose number was taken off the window
  while (!c->ctx.WaitFor(kCheckEvery)) {
    int64_t expires = c->codeExpires;
    if (expires == 0 || std::chrono::system_clock::to_time_t(a.now()) < expires) continue;
    if (expires != cleared) {
      if (a.opts.UI) a.opts.UI->ShowCode("", {});
      a.status(kExpiredText);
      cleared = expires;
    }
    // A running session keeps the connection: its "cancel" can only come
    // through this one. The number is renewed once the sessions are over.
    {
      std::lock_guard lock(c->sessMu);
      if (!c->sessions.empty()) continue;
    }
    a.logf("session number expired; connecting again for a new one");
    c->codeExpired = true;
    if (!c->ws->Close(1000, "session number expired")) c->ws->CloseNow();
    return;
  }
}

}  // namespace client
