/*
 * Drives a libnice agent on the loop's context and turns its signals into the Events callbacks.
 * Init creates the agent and its single stream and must succeed before candidates, gathering or
 * sending, which all need both. A server that cannot be used is logged and skipped and does not
 * fail Init. The signal handlers carry a bare this, so they are disconnected before the agent is
 * released, and Close finishes asynchronously on the loop.
 */
#include "rtc/ice.h"

#include "rtc/loop.h"

namespace rtc {

IceTransport::IceTransport(Loop& loop, base::LoggerPtr log, Events events)
    : loop_(loop), log_(std::move(log)), events_(std::move(events)) {}

// After a completed Close agent_ is null and nothing is left to release. Otherwise, as when Init
// failed halfway, the handlers go first because they point at this object.
IceTransport::~IceTransport() {
  if (agent_) {
    g_signal_handlers_disconnect_by_data(agent_, this);
    g_object_unref(agent_);
  }
}

base::Status IceTransport::Init(const std::vector<IceServerAddress>& servers) {
  // Trickle both ways, and RFC 7675 consent freshness: a peer that stops
  // answering the consent checks fails the transport within about 30 s.
  auto options = static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS);
  agent_ = nice_agent_new_full(loop_.Context(), NICE_COMPATIBILITY_RFC5245, options);
  if (!agent_) return base::Fail("create ice agent");
  // The browser offers, so it controls; UPnP would talk to the router.
  g_object_set(agent_, "controlling-mode", FALSE, "upnp", FALSE, nullptr);
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(&IceTransport::onCandidate), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(&IceTransport::onState), this);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(&IceTransport::onGatheringDone), this);

  stream_ = nice_agent_add_stream(agent_, 1);
  if (stream_ == 0) return base::Fail("add ice stream");

  bool haveSTUN = false;
  // The cases narrow in order: turns: gets a bridge, what is still secure is stuns: and is
  // skipped, then comes stun:, and plain turn: remains. With stun:a, stun:b and
  // turn:c?transport=tcp, a becomes the STUN server, b is logged and c becomes a TCP relay.
  for (const auto& s : servers) {
    const auto& u = s.url;
    if (u.secure && u.kind == IceServerURL::Kind::TURN) {
      // libnice speaks plain TCP to a TLS relay in RFC 5245 mode, which no
      // server answers: it talks to our bridge instead, which adds the TLS.
      auto bridge = TurnTlsBridge::Start(loop_, log_, u.host, s.address, u.port);
      if (!bridge) {
        log_->Log("webrtc: ice server " + u.host + ": " + bridge.error().message() + ", skipped");
        continue;
      }
      if (!nice_agent_set_relay_info(agent_, stream_, 1, "127.0.0.1", (*bridge)->Port(), s.username.c_str(),
                                     s.credential.c_str(), NICE_RELAY_TYPE_TURN_TCP)) {
        log_->Log("webrtc: ice server " + u.host + ": relay not accepted, skipped");
        continue;
      }
      // The agent now connects to the bridge's local port, so the bridge must live on in bridges_.
      // One whose relay was refused goes away with the local variable.
      bridges_.push_back(std::move(*bridge));
      continue;
    }
    if (u.secure) {
      log_->Log("webrtc: ice server " + u.host + ": stuns: is not supported, skipped");
      continue;
    }
    if (u.kind == IceServerURL::Kind::STUN) {
      // The agent has one stun-server property, so setting a second would replace the first.
      if (haveSTUN) {
        log_->Log("webrtc: ice server " + u.host + ": only one STUN server is used, skipped");
        continue;
      }
      haveSTUN = true;
      g_object_set(agent_, "stun-server", s.address.c_str(), "stun-server-port", static_cast<guint>(u.port), nullptr);
      continue;
    }
    auto type = u.transport == IceServerURL::Transport::TCP ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
    if (!nice_agent_set_relay_info(agent_, stream_, 1, s.address.c_str(), u.port, s.username.c_str(),
                                   s.credential.c_str(), type)) {
      log_->Log("webrtc: ice server " + u.host + ": relay not accepted, skipped");
    }
  }

  // Needed for more than data: libnice reads the stream's sockets through this attachment, and
  // without it the connectivity checks would not be processed.
  if (!nice_agent_attach_recv(agent_, stream_, 1, loop_.Context(), &IceTransport::onReceive, this)) {
    return base::Fail("attach ice receive");
  }
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd)) return base::Fail("ice credentials");
  ufrag_ = ufrag;
  pwd_ = pwd;
  g_free(ufrag);
  g_free(pwd);
  return {};
}

void IceTransport::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd) {
  nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
}

// libnice parses a whole SDP attribute, hence the "a=" put in front of "candidate:...". Failures
// are returned as a status and leave the agent running, so one bad candidate does not spoil the
// rest.
base::Status IceTransport::AddRemoteCandidate(std::string_view candidateLine) {
  std::string line = "a=" + std::string(candidateLine);
  NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
  if (!c) {
    if (line.find(".local ") != std::string::npos) {
      // The browser hides its host address behind an mDNS name; its checks
      // reach us anyway and make a peer-reflexive candidate of it.
      return base::Fail("mdns candidate not resolved");
    }
    return base::Fail("unreadable candidate");
  }
  if (c->component_id != 1) {
    nice_candidate_free(c);
    return base::Fail("candidate for another component");
  }
  // The list owns c from here on and frees it below; the agent keeps its own copy. The early
  // return above has to free c itself.
  GSList* list = g_slist_append(nullptr, c);
  int added = nice_agent_set_remote_candidates(agent_, stream_, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  // The count is negative on an error, so this covers both that and a candidate that was not
  // added.
  if (added < 1) return base::Fail("candidate not accepted");
  return {};
}

void IceTransport::RemoteGatheringDone() { nice_agent_peer_candidate_gathering_done(agent_, stream_); }

base::Status IceTransport::Gather() {
  if (!nice_agent_gather_candidates(agent_, stream_)) return base::Fail("gather candidates");
  return {};
}

// The result is ignored: a datagram that cannot be sent counts as lost, and repeating it is up to
// the layers above.
void IceTransport::Send(std::string_view datagram) {
  nice_agent_send(agent_, stream_, 1, static_cast<guint>(datagram.size()), datagram.data());
}

// Without an agent done runs at once, inside this call; otherwise onClosed runs it later, so the
// transport must outlive the wait.
void IceTransport::Close(std::function<void()> done) {
  if (!agent_) {
    done();
    return;
  }
  g_signal_handlers_disconnect_by_data(agent_, this);
  // A null callback detaches the receiver, so no data event arrives while the agent closes.
  nice_agent_attach_recv(agent_, stream_, 1, loop_.Context(), nullptr, nullptr);
  closeDone_ = std::move(done);
  nice_agent_close_async(agent_, &IceTransport::onClosed, this);
}

void IceTransport::onClosed(GObject*, GAsyncResult*, gpointer self) {
  auto* t = static_cast<IceTransport*>(self);
  g_object_unref(t->agent_);
  // Cleared before the callback, so that a further Close reports done at once and the destructor
  // does not release the agent again.
  t->agent_ = nullptr;
  if (t->closeDone_) t->closeDone_();
}

void IceTransport::onCandidate(NiceAgent* agent, NiceCandidate* c, gpointer self) {
  auto* t = static_cast<IceTransport*>(self);
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, c);
  if (!sdp) return;
  std::string line(sdp);
  g_free(sdp);
  // Takes off the SDP prefix: "a=candidate:1 1 ..." becomes "candidate:1 1 ...".
  if (line.starts_with("a=")) line.erase(0, 2);
  t->events_.candidate(std::move(line));
}

// A component usually passes through connected to ready and may change state again later, so the
// two flags let each event out once. A failure can still follow a connection, when consent is
// lost.
void IceTransport::onState(NiceAgent*, guint, guint, guint state, gpointer self) {
  auto* t = static_cast<IceTransport*>(self);
  if ((state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) && !t->connected_) {
    t->connected_ = true;
    t->events_.connected();
  } else if (state == NICE_COMPONENT_STATE_FAILED && !t->failed_) {
    t->failed_ = true;
    t->events_.failed();
  }
}

void IceTransport::onGatheringDone(NiceAgent*, guint, gpointer self) {
  auto* t = static_cast<IceTransport*>(self);
  if (t->events_.gatheringDone) t->events_.gatheringDone();
}

// The buffer belongs to libnice and is valid during the call only; a receiver that keeps the
// datagram must copy it.
void IceTransport::onReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
  static_cast<IceTransport*>(self)->events_.data(std::string_view(buf, len));
}

}  // namespace rtc
