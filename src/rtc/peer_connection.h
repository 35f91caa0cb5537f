// The WebRTC answerer: takes a browser's offer for a data-channel-only
// session, answers, trickles ICE candidates both ways and hands over the
// data channels the browser opens. ICE with libnice, DTLS 1.2 with OpenSSL,
// SCTP with usrsctp.
//
// Threads. Each peer connection runs two threads of its own: the network
// thread (ICE, DTLS, SCTP) and the callback thread. Every callback below
// runs on the callback thread, one at a time, in the order of the events, so
// a callback may block (for example in WaitBufferedAtMost) without stalling
// the network. The methods may be called from any thread, including from
// within a callback; only destroying the PeerConnection inside one of its
// own callbacks is forbidden. No callback starts after Close has begun.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "protocol/records.h"
#include "rtc/candidate.h"
#include "rtc/data_channel.h"
#include "rtc/errors.h"

namespace rtc {

class Connection;

// The largest message we accept, as the answer's a=max-message-size says.
inline constexpr uint64_t kMaxMessageSize = 262144;

enum class State {
  New,        // negotiating
  Connected,  // ICE works and DTLS is up with the expected certificate
  Failed,     // ICE failed or lost consent, DTLS failed, SCTP broke
  Closed,     // the peer closed DTLS or SCTP
};
std::string_view StateName(State s);  // "new", "connected", "failed", "closed"

struct Config {
  std::vector<protocol::ICEServer> iceServers;  // STUN and TURN, credentials as passwords
  base::LoggerPtr logger;                       // null: no log
  // From the offer to a working connection; past it the state is Failed,
  // also when the peer never signals the end of its candidates.
  std::chrono::milliseconds connectTimeout{30000};
};

struct Callbacks {
  // A gathered local candidate, ready for the peer's addIceCandidate.
  std::function<void(const CandidateInit&)> onLocalCandidate;
  // Connected, and at most one of Failed or Closed; never for Close().
  std::function<void(State)> onStateChange;
  // A channel the peer opened; it is open already. Decide here whether to keep it.
  std::function<void(const std::shared_ptr<DataChannel>&)> onDataChannel;
  // One whole message; isText tells string messages from binary ones.
  std::function<void(const std::shared_ptr<DataChannel>&, std::string data, bool isText)> onMessage;
  // The channel closed (by either side or with the connection).
  std::function<void(const std::shared_ptr<DataChannel>&)> onChannelClosed;
};

class PeerConnection {
 public:
  // Resolves the ICE servers' host names (under ctx) and starts the
  // threads. Unusable server URLs are logged and left out.
  static base::Result<std::unique_ptr<PeerConnection>> New(const base::Context& ctx, Config config,
                                                           Callbacks callbacks);
  ~PeerConnection();  // Close, then joins both threads
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Applies the offer (with any candidates it carries) and returns the
  // answer. Only once per peer connection. For an offerer that does not
  // trickle, this gathers first (a few seconds at most) and the answer
  // carries our candidates.
  base::Result<std::string> SetRemoteOffer(std::string_view sdp);

  // Starts gathering local candidates. Call it once the answer is on its
  // way, so that no candidate overtakes the answer at the peer.
  base::Status StartGathering();

  // A remote candidate in candidate-init form; an empty candidate is the
  // peer's end of candidates. Fails before SetRemoteOffer, for a candidate
  // of another ICE generation or m-line, and past 200 remote candidates
  // (those of the offer included).
  base::Status AddRemoteCandidate(const CandidateInit& candidate);

  State GetState() const;

  // Aborts SCTP, sends DTLS close_notify, releases TURN allocations. Idempotent.
  void Close();

 private:
  explicit PeerConnection(std::unique_ptr<Connection> c);
  std::unique_ptr<Connection> c_;
};

}  // namespace rtc
