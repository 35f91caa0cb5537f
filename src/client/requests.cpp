// Session requests: a session place, the local user's consent, the reply, and
// the session's own WebSocket.
#include <cctype>

#include "client/agent.h"
#include "client/session.h"
#include "client/wsurl.h"

namespace client {

namespace {

constexpr size_t kSessionReadLimit = 4194304;
constexpr auto kSessionHandshake = std::chrono::seconds(20);

}  // namespace

bool agent::ask(const base::Context& sessCtx, const std::function<bool(std::chrono::milliseconds)>& prompt) {
  if (!opts.UI) return false;
  auto [deadline, cancel] = base::WithTimeout(sessCtx, opts.ConsentTimeout);
  auto end = *deadline.Deadline();
  if (!consent.Acquire(deadline)) {
    cancel();
    return false;
  }
  if (deadline.Done()) {
    consent.Release();
    cancel();
    return false;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - base::Clock::now());
  bool answer = prompt(left);
  consent.Release();
  cancel();
  return answer;
}

void agent::handleRequest(const base::Context& runCtx, const base::Context& sessCtx,
                          const net::WebSocketPtr& ws, const protocol::Control& req) {
  protocol::Control r;
  r.Type = "session_reply";
  r.SessionID = req.SessionID;
  bool held = slots.TryAcquire();
  if (!held) {
    r.Message = "busy";
  } else if (req.Consent) {
    r.Accept = ask(sessCtx, [&](std::chrono::milliseconds left) {
      return opts.UI->AskConsent(req.Technician, left);
    });
  } else {
    r.Accept = true;
  }
  auto release = [&] {
    if (held) slots.Release();
    held = false;
  };
  if (sessCtx.Done()) return release();
  if (auto st = ws->WriteText(runCtx, protocol::EncodeControl(r)); !st) {
    logf("send session reply: " + st.error().message());
    return release();
  }
  if (!r.Accept) return release();

  auto url = WSURL(opts.Server, "/ws/agent/session?sid=" + queryEscape(req.SessionID));
  if (!url) {
    logf("session URL: " + url.error().message());
    return release();
  }
  net::DialOptions dial;
  dial.handshakeTimeout = kSessionHandshake;
  dial.headers.emplace_back("Authorization", "Bearer " + req.SessionKey);
  auto sws = net::Dial(sessCtx, *url, dial);
  if (!sws) {
    logf("session dial: " + sws.error().message());
    return release();
  }
  (*sws)->SetReadLimit(kSessionReadLimit);
  session s(*this, *sws, req, 90);  // pictures start at quality 90
  s.run(runCtx);
  release();
}

}  // namespace client
