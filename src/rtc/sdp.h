// SDP for a data-channel-only session: reading a browser's offer and writing
// the matching answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rtc/certificate.h"

namespace rtc {

// a=setup: who opens DTLS. The answer never says actpass.
enum class Setup { ActPass, Active, Passive };

// One m= section of the offer, as far as the answer must repeat it.
struct MediaSection {
  std::string kind;     // "application", "audio", ...
  std::string proto;    // "UDP/DTLS/SCTP"
  std::string formats;  // "webrtc-datachannel"
  std::string mid;      // may be empty
};

struct Offer {
  std::vector<MediaSection> media;
  size_t dataIndex = 0;  // the m-line that carries the data channels
  std::string mid;       // of that m-line
  std::string iceUfrag;
  std::string icePwd;
  std::vector<Fingerprint> fingerprints;
  Setup setup = Setup::ActPass;
  uint16_t sctpPort = 5000;
  // The largest message the offerer accepts; 0 means no limit. An offer
  // without a=max-message-size allows 64 KiB.
  uint64_t maxMessageSize = 65536;
  std::vector<std::string> candidates;  // "candidate:..." in offer order
  bool endOfCandidates = false;
};

// Reads the data-channel m-line of an offer (session-level ICE and DTLS
// attributes apply where the m-line has none).
base::Result<Offer> ParseOffer(std::string_view sdp);

struct AnswerParams {
  std::string iceUfrag;
  std::string icePwd;
  Fingerprint fingerprint;
  Setup setup = Setup::Active;
  uint16_t sctpPort = 5000;
  uint64_t maxMessageSize = 262144;
  uint64_t sessionID = 1;  // for o=, positive and below 2^63
};

// The role of our side for the offerer's a=setup: actpass and passive make us
// the DTLS client (active), active makes us the server. Against a browser's
// actpass we pick active: our ClientHello leaves the moment our side of ICE
// has a working pair, so the handshake never waits on a first packet from
// the browser, and the retransmission timers that matter are ours.
Setup AnswerSetup(Setup offered);

// The answer: the data m-line accepted, every other m-line rejected (port 0).
std::string BuildAnswer(const Offer& offer, const AnswerParams& params);

}  // namespace rtc
