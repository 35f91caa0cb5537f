#include "rtc/connection.h"

#include <random>

#include "base/text.h"
#include "rtc/dcep.h"

namespace rtc {

namespace {

constexpr uint16_t kLocalSctpPort = 5000;
constexpr size_t kBacklogPause = 4 * 1024 * 1024;
constexpr size_t kBacklogResume = 1024 * 1024;
constexpr unsigned kCloseGraceMs = 2000;

// DTLS records begin with a content type in 20..63 (RFC 7983); anything else
// on the component (there should be nothing) is not ours.
bool isDTLS(std::string_view d) { return !d.empty() && d[0] >= 20 && d[0] <= 63; }

uint64_t randomSessionID() {
  std::random_device rd;
  uint64_t v = (static_cast<uint64_t>(rd()) << 32 | rd()) & 0x7fffffffffffffffULL;
  return v == 0 ? 1 : v;
}

}  // namespace

Connection::Connection(base::LoggerPtr log, Callbacks callbacks, std::shared_ptr<Certificate> cert)
    : log_(std::move(log)), cb_(std::move(callbacks)), sctpRuntime_(&SctpTransport::Output), cert_(std::move(cert)) {}

Connection::~Connection() {
  Close();
  if (!events_.OnCallbackThread()) events_.Join();
}

base::Status Connection::Init(const std::vector<IceServerAddress>& servers) {
  base::Status st;
  loop_.Invoke([&] {
    IceTransport::Events ev;
    ev.candidate = [this](std::string line) {
      CandidateInit c;
      c.candidate = std::move(line);
      if (offer_) {
        c.sdpMid = offer_->mid;
        c.sdpMLineIndex = static_cast<uint16_t>(offer_->dataIndex);
      }
      c.usernameFragment = ice_->LocalUfrag();
      events_.Post([this, c] {
        if (cb_.onLocalCandidate) cb_.onLocalCandidate(c);
      });
    };
    ev.connected = [this] {
      log_->Log("webrtc: ice connected");
      if (dtls_) dtls_->Start();
    };
    ev.failed = [this] { finish(State::Failed, "ice failed"); };
    ev.data = [this](std::string_view d) { onIceData(d); };
    ice_ = std::make_unique<IceTransport>(loop_, log_, std::move(ev));
    st = ice_->Init(servers);
  });
  return st;
}

base::Result<std::string> Connection::SetRemoteOffer(std::string_view sdp) {
  std::lock_guard api(apiMu_);
  if (closed_) return base::Fail(ErrClosed);
  auto offer = ParseOffer(sdp);
  if (!offer) return base::Fail(base::Wrap("offer", offer.error()));

  base::Result<std::string> answer = base::Fail("remote description already set");
  loop_.Invoke([&] {
    if (offer_) return;
    Setup setup = AnswerSetup(offer->setup);
    DtlsTransport::Events ev;
    ev.connected = [this] { onDtlsConnected(); };
    ev.failed = [this](const base::Error& e) { finish(State::Failed, e.message()); };
    ev.closed = [this] { finish(State::Closed, "dtls closed by the peer"); };
    ev.data = [this](std::string_view d) {
      if (sctp_) sctp_->Input(d);
    };
    auto dtls = std::make_unique<DtlsTransport>(loop_, cert_, offer->fingerprints, setup == Setup::Active,
                                                std::move(ev), [this](std::string_view d) { ice_->Send(d); });
    if (auto st = dtls->Init(); !st) {
      answer = base::Fail(base::Wrap("dtls", st.error()));
      return;
    }
    dtls_ = std::move(dtls);
    offer_ = std::move(*offer);
    ice_->SetRemoteCredentials(offer_->iceUfrag, offer_->icePwd);
    for (const auto& c : offer_->candidates) {
      if (auto st = ice_->AddRemoteCandidate(c); !st) log_->Log("webrtc: offer candidate: " + st.error().message());
    }
    if (offer_->endOfCandidates) ice_->RemoteGatheringDone();

    AnswerParams p;
    p.iceUfrag = ice_->LocalUfrag();
    p.icePwd = ice_->LocalPwd();
    p.fingerprint = cert_->SHA256();
    p.setup = setup;
    p.sctpPort = kLocalSctpPort;
    p.maxMessageSize = kMaxMessageSize;
    p.sessionID = randomSessionID();
    answer = BuildAnswer(*offer_, p);
  });
  return answer;
}

base::Status Connection::StartGathering() {
  std::lock_guard api(apiMu_);
  if (closed_) return base::Fail(ErrClosed);
  base::Status st;
  loop_.Invoke([&] { st = ice_->Gather(); });
  return st;
}

base::Status Connection::AddRemoteCandidate(const CandidateInit& c) {
  std::lock_guard api(apiMu_);
  if (closed_) return base::Fail(ErrClosed);
  base::Status st;
  loop_.Invoke([&] {
    if (!offer_) {
      st = base::Fail("no remote description");
    } else if (c.usernameFragment && !c.usernameFragment->empty() && *c.usernameFragment != offer_->iceUfrag) {
      st = base::Fail("candidate of another ice generation");
    } else if (c.sdpMid ? *c.sdpMid != offer_->mid : c.sdpMLineIndex && *c.sdpMLineIndex != offer_->dataIndex) {
      st = base::Fail("candidate for another m-line");
    } else if (c.EndOfCandidates()) {
      ice_->RemoteGatheringDone();
    } else {
      st = ice_->AddRemoteCandidate(c.candidate);
    }
  });
  return st;
}

void Connection::onIceData(std::string_view datagram) {
  if (dtls_ && isDTLS(datagram)) dtls_->Input(datagram);
}

void Connection::onDtlsConnected() {
  log_->Log("webrtc: dtls connected");
  SctpTransport::Events ev;
  ev.message = [this](uint16_t stream, uint32_t ppid, std::string data) {
    onSctpMessage(stream, ppid, std::move(data));
  };
  ev.streamReset = [this](uint16_t stream) { onStreamReset(stream); };
  ev.ended = [this](bool failed) {
    finish(failed ? State::Failed : State::Closed, failed ? "sctp association lost" : "sctp closed by the peer");
  };
  sctp_ = SctpTransport::New(loop_, log_, std::move(ev), [this](std::string_view packet) { (void)dtls_->Write(packet); });
  // Connected before the association starts: a peer's first SCTP packet may
  // follow its Finished in the same datagram.
  setState(State::Connected);
  if (auto st = sctp_->Start(kLocalSctpPort, offer_->sctpPort); !st) finish(State::Failed, st.error().message());
}

void Connection::onSctpMessage(uint16_t stream, uint32_t ppid, std::string data) {
  if (ppid == kPPIDControl) {
    if (!data.empty() && static_cast<uint8_t>(data[0]) == kDCEPOpen) onChannelOpen(stream, data);
    return;  // an ACK would answer an open of ours, and we open none
  }
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  bool isText;
  switch (ppid) {
    case kPPIDString:
      isText = true;
      break;
    case kPPIDBinary:
      isText = false;
      break;
    case kPPIDStringEmpty:
      isText = true;
      data.clear();
      break;
    case kPPIDBinaryEmpty:
      isText = false;
      data.clear();
      break;
    default:
      return;
  }
  size_t size = data.size();
  if (backlog_.fetch_add(size) + size > kBacklogPause && !readPaused_.exchange(true)) sctp_->SetReadPaused(true);
  events_.Post([this, ch = it->second, data = std::move(data), isText, size]() mutable {
    if (cb_.onMessage) cb_.onMessage(ch, std::move(data), isText);
    if (backlog_.fetch_sub(size) - size < kBacklogResume && readPaused_.load()) {
      loop_.Post([this] {
        if (backlog_.load() < kBacklogResume && readPaused_.exchange(false) && sctp_) sctp_->SetReadPaused(false);
      });
    }
  });
}

void Connection::onChannelOpen(uint16_t stream, std::string_view msg) {
  auto open = ParseChannelOpen(msg);
  if (!open) {
    log_->Log("webrtc: " + open.error().message());
    return;
  }
  if (channels_.count(stream)) {
    log_->Log("webrtc: second data channel open on stream " + std::to_string(stream));
    return;
  }
  if (auto st = sctp_->Send(stream, kPPIDControl, EncodeChannelAck()); !st) {
    log_->Log("webrtc: data channel ack: " + st.error().message());
    return;
  }
  std::shared_ptr<DataChannel> ch(new DataChannel(sctp_, stream, open->label, open->protocol, offer_->maxMessageSize));
  channels_[stream] = ch;
  log_->Log("webrtc: data channel " + base::Quote(ch->Label()) + " opened");
  events_.Post([this, ch] {
    if (cb_.onDataChannel) cb_.onDataChannel(ch);
  });
}

void Connection::onStreamReset(uint16_t stream) {
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  auto ch = it->second;
  channels_.erase(it);
  // The peer closed its side: close ours too, unless we began.
  if (ch->state_.exchange(DataChannel::ReadyState::Closed) == DataChannel::ReadyState::Open) {
    sctp_->ResetStream(stream);
  }
  sctp_->Wake();
  events_.Post([this, ch] {
    if (cb_.onChannelClosed) cb_.onChannelClosed(ch);
  });
}

void Connection::closeChannels(bool report) {
  for (auto& [stream, ch] : channels_) {
    ch->state_.store(DataChannel::ReadyState::Closed);
    if (report) {
      events_.Post([this, ch = ch] {
        if (cb_.onChannelClosed) cb_.onChannelClosed(ch);
      });
    }
  }
  channels_.clear();
  if (sctp_) sctp_->Wake();
}

void Connection::finish(State s, const std::string& why) {
  State now = state_.load();
  if (now == State::Failed || now == State::Closed) return;
  log_->Log("webrtc: peer connection " + std::string(StateName(s)) + ": " + why);
  closeChannels(true);
  setState(s);
  // Nothing comes back after a failure: no ICE restart, no renegotiation.
  if (sctp_) sctp_->Close();
}

void Connection::setState(State s) {
  State now = state_.load();
  if (now == s || now == State::Failed || now == State::Closed) return;
  state_.store(s);
  events_.Post([this, s] {
    if (cb_.onStateChange) cb_.onStateChange(s);
  });
}

void Connection::teardown() {
  closeChannels(false);
  if (sctp_) sctp_->Close();
  if (dtls_) dtls_->Close();
  // The loop ends when libnice has released its TURN allocations, or after
  // a grace period if a server does not answer.
  loop_.After(kCloseGraceMs, [this] { loop_.Quit(); });
  ice_->Close([this] { loop_.Quit(); });
}

void Connection::Close() {
  std::lock_guard api(apiMu_);
  if (closed_) return;
  closed_ = true;
  events_.Stop();
  loop_.Invoke([this] { teardown(); });
  loop_.Join();
  state_.store(State::Closed);
}

}  // namespace rtc
