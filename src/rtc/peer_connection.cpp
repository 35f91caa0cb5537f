/*
 * Prepares what a peer connection needs and hands it to Connection, which does the actual work.
 * New turns each configured ICE URL into a numeric address, generates the certificate, then
 * constructs and initialises the Connection. The remaining methods forward straight to that
 * object, so this layer adds no locking or state of its own.
 */
#include "rtc/peer_connection.h"

#include <gio/gio.h>

#include "base/guard.h"
#include "base/text.h"
#include "rtc/connection.h"
#include "rtc/ice_server.h"

namespace rtc {

const base::Error ErrClosed = base::Sentinel("peer connection closed");
const base::Error ErrChannelClosed = base::Sentinel("data channel closed");
const base::Error ErrMessageTooLarge = base::Sentinel("message too large");

std::string_view StateName(State s) {
  switch (s) {
    case State::New: return "new";
    case State::Connected: return "connected";
    case State::Failed: return "failed";
    case State::Closed: return "closed";
  }
  // Reached only for a value outside the enum; without a default label, compilers can warn when a
  // new State has no case.
  return "unknown";
}

namespace {

// libnice takes addresses only. The first address of the name is used.
base::Result<std::string> resolve(const base::Context& ctx, const std::string& host) {
  GCancellable* cancel = g_cancellable_new();
  // Ending the context aborts the blocking lookup below. The callback holds a raw pointer, so the
  // registration is dropped before cancel is unreferenced.
  auto reg = ctx.OnDone([cancel] { g_cancellable_cancel(cancel); });
  GResolver* resolver = g_resolver_get_default();
  GError* err = nullptr;
  GList* addrs = g_resolver_lookup_by_name(resolver, host.c_str(), cancel, &err);
  reg.reset();
  g_object_unref(resolver);
  g_object_unref(cancel);
  if (!addrs) {
    std::string why = err ? err->message : "no address";
    if (err) g_error_free(err);
    // A cancelled lookup also returns no list; the context's own error then takes precedence over
    // GLib's text.
    if (ctx.Done()) return base::Fail(ctx.Err());
    return base::Fail("resolve " + host + ": " + why);
  }
  gchar* text = g_inet_address_to_string(G_INET_ADDRESS(addrs->data));
  std::string out(text);
  g_free(text);
  g_resolver_free_addresses(addrs);
  return out;
}

}  // namespace

base::Result<std::unique_ptr<PeerConnection>> PeerConnection::New(const base::Context& ctx, Config config,
                                                                  Callbacks callbacks) {
  base::LoggerPtr log = config.logger ? config.logger : base::Logger::Discard();
  std::vector<IceServerAddress> servers;
  for (const auto& s : config.iceServers) {
    for (const auto& url : s.URLs) {
      auto parsed = ParseIceServerURL(url);
      if (!parsed) {
        log->Log("webrtc: " + parsed.error().message());
        continue;
      }
      auto address = resolve(ctx, parsed->host);
      if (!address) {
        // With the context over, the remaining lookups would be pointless, so New stops here
        // instead of logging each one.
        if (ctx.Done()) return base::Fail(ctx.Err());
        log->Log("webrtc: ice server " + base::Quote(url) + ": " + address.error().message());
        continue;
      }
      // One entry per URL: a server with two usable URLs yields two entries with the same
      // credentials.
      servers.push_back(IceServerAddress{*parsed, *address, s.Username, s.Credential});
    }
  }

  auto cert = Certificate::Generate();
  if (!cert) return base::Fail(base::Wrap("certificate", cert.error()));
  // The connection starts two threads; when the system has none left that
  // is an error of this peer connection, not the end of the process.
  std::unique_ptr<Connection> c;
  auto started = base::Guard("start peer connection", [&] {
    c = std::make_unique<Connection>(log, std::move(callbacks), std::move(*cert), config.connectTimeout);
  });
  if (!started) return base::Fail(started.error());
  if (auto st = c->Init(servers); !st) return base::Fail(base::Wrap("ice", st.error()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(c)));
}

PeerConnection::PeerConnection(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
// Defined here because unique_ptr needs the complete Connection type to delete it, and the header
// only declares the class.
PeerConnection::~PeerConnection() = default;

base::Result<std::string> PeerConnection::SetRemoteOffer(std::string_view sdp) { return c_->SetRemoteOffer(sdp); }
base::Status PeerConnection::StartGathering() { return c_->StartGathering(); }
base::Status PeerConnection::AddRemoteCandidate(const CandidateInit& c) { return c_->AddRemoteCandidate(c); }
State PeerConnection::GetState() const { return c_->GetState(); }
void PeerConnection::Close() { c_->Close(); }

}  // namespace rtc
