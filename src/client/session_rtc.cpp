// The session's carriers: the session WebSocket, and the data channel "av"
// that the viewer may open over a peer connection we answer.
#include "client/session.h"

namespace client {

namespace {
constexpr size_t kMaxBuffered = 262144;
}

base::Status session::send(bool isText, std::string_view data) {
  // The channel may close while we wait for room in it: then the message
  // goes over the WebSocket, and reset makes the capture loop start again
  // with a full picture. Two looks at dc, in case a new channel took over.
  bool fellBack = false;
  for (int look = 0; look < 2; ++look) {
    auto ch = dc.load();
    if (!ch || ch->GetReadyState() != rtc::DataChannel::ReadyState::Open) break;
    auto st = ch->WaitBufferedAtMost(ctx, kMaxBuffered);
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (st) st = ch->Send(data, isText);
    if (st) return st;
    if (!base::Is(st.error(), rtc::ErrChannelClosed) && !base::Is(st.error(), rtc::ErrClosed)) return st;
    fellBack = true;
  }
  if (fellBack) reset = true;
  return sendWS(isText, data);
}

base::Status session::sendWS(bool isText, std::string_view data) {
  return isText ? ws->WriteText(ctx, data) : ws->WriteBinary(ctx, data);
}

base::Status session::sendJSON(const protocol::Msg& m) { return send(true, protocol::EncodeMsg(m)); }

base::Status session::sendJSONWS(const protocol::Msg& m) { return sendWS(true, protocol::EncodeMsg(m)); }

void session::startOffer(std::string sdp) {
  {
    // One peer connection per session: a later offer gets no answer, and it
    // is dropped here, before it costs a thread or a peer connection.
    std::lock_guard lock(pcMu);
    if (pc || offerBusy || ctx.Done()) return;
    offerBusy = true;
  }
  auto started = tasks_.Go([this, sdp = std::move(sdp)] { handleOffer(sdp); });
  if (!started) {
    a.logf("webrtc: " + started.error().message());
    std::lock_guard lock(pcMu);
    offerBusy = false;
  }
}

void session::handleOffer(const std::string& sdp) {
  // However this ends, the next offer may try again unless a peer
  // connection was stored.
  struct done {
    session& s;
    ~done() {
      std::lock_guard lock(s.pcMu);
      s.offerBusy = false;
    }
  } clearBusy{*this};

  rtc::Config cfg;
  cfg.iceServers = req.ICE;
  cfg.logger = a.log;
  rtc::Callbacks cb;
  cb.onLocalCandidate = [this](const rtc::CandidateInit& c) {
    if (c.EndOfCandidates()) return;
    protocol::Msg m;
    m.T = "rtc-ice";
    m.Candidate = rtc::ToJSON(c);
    sendJSONWS(m);
  };
  cb.onDataChannel = [this](const std::shared_ptr<rtc::DataChannel>& ch) {
    if (ch->Label() != "av") {
      ch->Close();
      return;
    }
    // The channel reaches us already open.
    dc.store(ch);
    reset = true;
    protocol::Msg m;
    m.T = "rtc-active";
    sendJSONWS(m);
  };
  cb.onMessage = [this](const std::shared_ptr<rtc::DataChannel>& ch, std::string data, bool isText) {
    if (ch->Label() == "av") handle(isText, data);
  };
  cb.onChannelClosed = [this](const std::shared_ptr<rtc::DataChannel>& ch) {
    // Only the channel that carried the session changes the carrier.
    auto expected = ch;
    if (dc.compare_exchange_strong(expected, nullptr)) reset = true;
  };
  cb.onStateChange = [this](rtc::State s) {
    if (s == rtc::State::Failed || s == rtc::State::Closed) {
      dc.store(nullptr);
      reset = true;
    }
  };
  auto made = rtc::PeerConnection::New(ctx, cfg, cb);
  if (!made) {
    a.logf("webrtc: " + made.error().message());
    return;
  }
  rtc::PeerConnection* p = made->get();
  {
    std::unique_lock lock(pcMu);
    if (pc || ctx.Done()) {
      lock.unlock();
      (*made)->Close();
      return;
    }
    pc = std::move(*made);
  }
  // pc is set once and only closed (not replaced) until the session has
  // ended, so p stays valid here.
  auto answer = p->SetRemoteOffer(sdp);
  if (!answer) {
    a.logf("webrtc remote description: " + answer.error().message());
    return;
  }
  std::vector<rtc::CandidateInit> early;
  {
    std::lock_guard lock(pcMu);
    early.swap(pendingICE);
    remoteSet = true;
  }
  for (const auto& c : early) p->AddRemoteCandidate(c);
  protocol::Msg m;
  m.T = "rtc-answer";
  m.SDP = *answer;
  if (!sendJSONWS(m)) return;
  p->StartGathering();
}

void session::addCandidate(const std::string& candidateJSON) {
  if (candidateJSON.empty()) return;
  auto c = rtc::ParseCandidateInit(candidateJSON);
  if (!c) return;
  rtc::PeerConnection* p = nullptr;
  {
    std::lock_guard lock(pcMu);
    if (pc && remoteSet) {
      p = pc.get();
    } else {
      if (pendingICE.size() < 100) pendingICE.push_back(*c);
      return;
    }
  }
  p->AddRemoteCandidate(*c);
}

}  // namespace client
