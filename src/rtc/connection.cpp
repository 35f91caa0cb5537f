#include "rtc/connection.h"

#include <algorithm>
#include <random>

#include "base/text.h"
#include "rtc/dcep.h"

namespace rtc {

namespace {

constexpr uint16_t kLocalSctpPort = 5000;
constexpr size_t kBacklogPause = 4 * 1024 * 1024;
constexpr size_t kBacklogResume = 1024 * 1024;
constexpr unsigned kCloseGraceMs = 2000;
// Remote candidates beyond this are dropped: libnice pairs each new one with
// every local candidate, so their cost grows with the square of the count.
constexpr size_t kMaxRemoteCandidates = 200;
// How long an answer for an offerer that does not trickle waits for our
// candidates; what is gathered by then goes into the answer.
constexpr auto kGatherWait = std::chrono::seconds(5);

// DTLS records begin with a content type in 20..63 (RFC 7983); anything else
// on the component (there should be nothing) is not ours.
bool isDTLS(std::string_view d) { return !d.empty() && d[0] >= 20 && d[0] <= 63; }

uint64_t randomSessionID() {
  std::random_device rd;
  uint64_t v = (static_cast<uint64_t>(rd()) << 32 | rd()) & 0x7fffffffffffffffULL;
  return v == 0 ? 1 : v;
}

}  // namespace

Connection::Connection(base::LoggerPtr log, Callbacks callbacks, std::shared_ptr<Certificate> cert,
                       std::chrono::milliseconds connectTimeout)
    : log_(std::move(log)),
      cb_(std::move(callbacks)),
      sctpRuntime_(&SctpTransport::Output),
      cert_(std::move(cert)),
      connectTimeout_(connectTimeout) {}

Connection::~Connection() {
  Close();
  if (!events_.OnCallbackThread()) events_.Join();
}

base::Status Connection::Init(const std::vector<IceServerAddress>& servers) {
  base::Status st;
  loop_.Invoke([&] {
    IceTransport::Events ev;
    ev.candidate = [this](std::string line) {
      gathered_.push_back(line);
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
    ev.gatheringDone = [this] {
      std::lock_guard lock(gatherMu_);
      gatherDone_ = true;
      gatherCv_.notify_all();
    };
    ice_ = std::make_unique<IceTransport>(loop_, log_, std::move(ev));
    st = ice_->Init(servers);
  });
  return st;
}

base::Result<std::string> Connection::SetRemoteOffer(std::string_view sdp) {
  auto offer = ParseOffer(sdp);
  bool waitForCandidates = false;
  {
    std::lock_guard api(apiMu_);
    if (closed_) return base::Fail(ErrClosed);
    if (!offer) return base::Fail(base::Wrap("offer", offer.error()));
    base::Status st;
    loop_.Invoke([&] {
      if (offer_) {
        st = base::Fail("remote description already set");
        return;
      }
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
      if (auto init = dtls->Init(); !init) {
        st = base::Fail(base::Wrap("dtls", init.error()));
        return;
      }
      dtls_ = std::move(dtls);
      offer_ = std::move(*offer);
      ice_->SetRemoteCredentials(offer_->iceUfrag, offer_->icePwd);
      for (const auto& c : offer_->candidates) {
        ++remoteCandidates_;
        if (auto added = ice_->AddRemoteCandidate(c); !added) {
          log_->Log("webrtc: offer candidate: " + added.error().message());
        }
      }
      if (offer_->endOfCandidates) ice_->RemoteGatheringDone();
      // libnice waits for more candidates as long as the peer has not said
      // it has no more, which a peer may never say: the connection is given
      // a fixed time to come up.
      loop_.After(static_cast<unsigned>(connectTimeout_.count()), [this] {
        if (state_.load() == State::New) finish(State::Failed, "no working connection in time");
      });
      if (!offer_->trickle) {
        st = gather();
        waitForCandidates = bool(st);
      }
    });
    if (!st) return base::Fail(st.error());
  }

  if (waitForCandidates) {
    std::unique_lock lock(gatherMu_);
    gatherCv_.wait_for(lock, kGatherWait, [&] { return gatherDone_ || closing_.load(); });
  }

  std::lock_guard api(apiMu_);
  if (closed_) return base::Fail(ErrClosed);
  std::string answer;
  loop_.Invoke([&] {
    AnswerParams p;
    p.iceUfrag = ice_->LocalUfrag();
    p.icePwd = ice_->LocalPwd();
    p.fingerprint = cert_->SHA256();
    p.setup = AnswerSetup(offer_->setup);
    p.sctpPort = kLocalSctpPort;
    p.maxMessageSize = kMaxMessageSize;
    p.sessionID = randomSessionID();
    if (!offer_->trickle) {
      p.candidates = gathered_;
      std::lock_guard lock(gatherMu_);
      p.endOfCandidates = gatherDone_;
    }
    answer = BuildAnswer(*offer_, p);
  });
  return answer;
}

base::Status Connection::gather() {
  if (gathering_) return {};
  gathering_ = true;
  return ice_->Gather();
}

base::Status Connection::StartGathering() {
  std::lock_guard api(apiMu_);
  if (closed_) return base::Fail(ErrClosed);
  base::Status st;
  loop_.Invoke([&] { st = gather(); });
  return st;
}

bool Connection::transportMid(const CandidateInit& c) const {
  const auto& mids = offer_->transportMids;
  const auto& indexes = offer_->transportIndexes;
  // An empty mid names no m-line: pion sends "" beside the index, and then
  // the index decides, as in browsers.
  if (c.sdpMid && !c.sdpMid->empty()) {
    return std::find(mids.begin(), mids.end(), *c.sdpMid) != mids.end();
  }
  return !c.sdpMLineIndex || std::find(indexes.begin(), indexes.end(), *c.sdpMLineIndex) != indexes.end();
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
    } else if (!transportMid(c)) {
      st = base::Fail("candidate for another m-line");
    } else if (c.EndOfCandidates()) {
      ice_->RemoteGatheringDone();
    } else if (!ValidCandidateLine(c.candidate)) {
      st = base::Fail("unreadable candidate");
    } else if (remoteCandidates_ >= kMaxRemoteCandidates) {
      st = base::Fail("too many remote candidates");
    } else {
      ++remoteCandidates_;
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
  {
    std::lock_guard lock(gatherMu_);
    closing_ = true;
    gatherCv_.notify_all();
  }
  std::lock_guard api(apiMu_);
  if (closed_) return;
  closed_ = true;
  events_.Stop();
  loop_.Invoke([this] { teardown(); });
  loop_.Join();
  state_.store(State::Closed);
}

}  // namespace rtc
