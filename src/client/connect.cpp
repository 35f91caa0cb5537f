// One control connection from dial to end, and the dispatch of every message.
#include <chrono>

#include "base/text.h"
#include "client/agent.h"
#include "client/reports.h"
#include "client/wsurl.h"

namespace client {

namespace {

constexpr size_t kReadLimit = 4194304;
constexpr auto kHandshake = std::chrono::seconds(20);

protocol::Control helloFor(const Options& o, const std::string& user) {
  protocol::Control h;
  h.Type = "hello";
  h.OS = "windows";
  h.MultiSession = true;
  h.Mode = o.Mode;
  h.Version = o.Version;
  h.Hostname = o.Hostname;
  h.User = user;
  h.DeviceID = o.DeviceID;
  h.Token = o.Token;
  if (o.Mode == "host") {
    h.HostAuth = h.CanSetPassword = !o.HostPasswordPath.empty();
    h.CanRestart = static_cast<bool>(o.Restart);
    h.CanUpdate = static_cast<bool>(o.Update);
    h.CanInventory = h.CanWinUpdate = o.Inventory != nullptr;
    h.CanNetScan = o.NetScan != nullptr;
    h.CanLog = !o.LogPath.empty();
  }
  return h;
}

// Runs a callable when the scope ends.
template <typename F>
struct deferred {
  F f;
  ~deferred() { f(); }
};
template <typename F>
deferred(F) -> deferred<F>;

}  // namespace

base::Status agent::reply(const base::Context& runCtx, const std::shared_ptr<conn>& c,
                          const protocol::Control& m) {
  return c->ws->WriteText(runCtx, protocol::EncodeControl(m));
}

base::Status agent::connect(const base::Context& ctx) {
  auto url = WSURL(opts.Server, "/ws/agent");
  if (!url) return base::Fail(url.error());
  if (hostMode() && !hostTransportAllowed(*url))
    return base::Fail("der Host benötigt eine HTTPS-Verbindung zum Ambervolta-Server");

  net::DialOptions dial;
  dial.handshakeTimeout = kHandshake;
  net::DialResponse resp;
  auto dialed = net::Dial(ctx, *url, dial, &resp);
  if (!dialed) {
    if (resp.status == 401) return base::Fail(ErrRejected);
    return base::Fail(dialed.error());
  }
  auto c = std::make_shared<conn>();
  c->ws = *dialed;
  deferred dropSocket{[&] { c->ws->CloseNow(); }};
  c->ws->SetReadLimit(kReadLimit);

  std::string user = opts.Desktop ? opts.Desktop->UserName() : "";
  if (auto st = reply(ctx, c, helloFor(opts, user)); !st) return st;

  // Connection-bound tasks are joined before the socket is dropped (declared
  // after dropSocket, so they go first), and only after the connection
  // context has been cancelled.
  base::Tasks connTasks;
  auto [connCtx, cancelConn] = base::WithCancel(ctx);
  c->ctx = connCtx;
  deferred endConn{[&, cancel = cancelConn] {
    cancel();
    connTasks.Wait();
  }};
  if (hostMode()) {
    status("Mit dem Server verbunden.");
  } else {
    status("Verbunden – warte auf Sitzungsnummer …");
  }
  deferred clearCode{[&] {
    if (hostMode() && opts.UI) opts.UI->ShowCode("", {});
  }};

  rep.setConn(c->ws);
  deferred unregister{[&] { rep.clearConn(c->ws); }};
  if (hostMode() && opts.Inventory) {
    tasks.Go([this, ctx] { deliverRun(*this, ctx); });
    connTasks.Go([this, c] { inventoryLoop(*this, c->ctx); });
  }
  if (hostMode() && opts.NetScan) {
    tasks.Go([this, ctx] { deliverScan(*this, ctx); });
    tasks.Go([this, ctx] { deliverDeploy(*this, ctx); });
  }

  if (hostMode() && opts.CodeRequests) {
    connTasks.Go([this, c, ctx, queue = opts.CodeRequests] {
      auto want = queue->Recv(c->ctx);
      while (want) {
        protocol::Control m;
        m.Type = *want ? "code_request" : "code_revoke";
        if (auto st = reply(ctx, c, m); !st) {
          logf("send code request: " + st.error().message());
          return;
        }
        want = queue->Recv(c->ctx);
      }
    });
  }

  if (!hostMode()) connTasks.Go([this, c] { renewExpiredCode(*this, c); });

  for (;;) {
    auto msg = c->ws->Read(ctx);
    if (!msg) {
      if (c->codeExpired) return base::Fail(ErrCodeExpired);
      if (c->ws->CloseCode() == net::kClosePolicyViolation) return base::Fail(ErrRejected);
      return base::Fail(msg.error());
    }
    auto m = protocol::DecodeControl(msg->data);
    if (!m) return base::Fail(base::Wrap("decode control message", m.error()));
    if (auto st = handleMessage(ctx, c, std::move(*m)); !st) return st;
  }
}

}  // namespace client
