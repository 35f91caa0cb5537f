// SDP for a data-channel-only session: reading an offer and writing the
// matching answer. Both forms of the data m-line are understood: the current
// one ("UDP/DTLS/SCTP webrtc-datachannel" with a=sctp-port) and the older one
// ("DTLS/SCTP 5000" with a=sctpmap) that some stacks still send.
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

// Bounds on what an offer may hold; beyond them the offer is refused, so an
// answer never grows past a small multiple of what is really answered.
inline constexpr size_t kMaxMediaSections = 64;
inline constexpr size_t kMaxToken = 64;  // media, proto, format, mid
inline constexpr size_t kMaxOfferCandidates = 200;

// One m= section of the offer, as far as the answer must repeat it. Every
// text here has been checked to be an SDP token (no blank, no control byte).
struct MediaSection {
  std::string kind;    // "application", "audio", ...
  std::string proto;   // "UDP/DTLS/SCTP"
  std::string format;  // the first format: "webrtc-datachannel", "5000", "111"
  std::string mid;     // may be empty
};

struct Offer {
  std::vector<MediaSection> media;
  size_t dataIndex = 0;  // the m-line that carries the data channels
  std::string mid;       // of that m-line
  // The data m-line is of the older form: answer with "DTLS/SCTP <port>"
  // and a=sctpmap.
  bool legacySctpmap = false;
  // The offer groups its m-lines with a=group:BUNDLE; the answer then groups
  // the data m-line alone.
  bool bundle = false;
  // The mids that share the data m-line's transport (it and its BUNDLE
  // partners); remote candidates for any of them are ours.
  std::vector<std::string> transportMids;
  std::vector<size_t> transportIndexes;
  std::string iceUfrag;
  std::string icePwd;
  // Usable fingerprints; when one of SHA-256 or stronger is present, the
  // weaker ones are left out.
  std::vector<Fingerprint> fingerprints;
  Setup setup = Setup::ActPass;
  uint16_t sctpPort = 5000;
  // The largest message the offerer accepts; 0 means no limit. An offer
  // without a=max-message-size allows 64 KiB.
  uint64_t maxMessageSize = 65536;
  // The offerer takes trickled candidates (a=ice-options:trickle). Without
  // it, our candidates must travel inside the answer.
  bool trickle = false;
  std::vector<std::string> candidates;  // "candidate:..." in offer order, at most kMaxOfferCandidates
  bool endOfCandidates = false;
};

// Reads the data-channel m-line of an offer (session-level ICE and DTLS
// attributes, or those of its BUNDLE partner, apply where it has none).
base::Result<Offer> ParseOffer(std::string_view sdp);

struct AnswerParams {
  std::string iceUfrag;
  std::string icePwd;
  Fingerprint fingerprint;
  Setup setup = Setup::Active;
  uint16_t sctpPort = 5000;
  uint64_t maxMessageSize = 262144;
  uint64_t sessionID = 1;  // for o=, positive and below 2^63
  // For an offerer that does not trickle: our gathered candidates
  // ("candidate:..."), followed by a=end-of-candidates.
  std::vector<std::string> candidates;
  bool endOfCandidates = false;
};

// The role of our side for the offerer's a=setup: actpass and passive make us
// the DTLS client (active), active makes us the server. Against a browser's
// actpass we pick active: our ClientHello leaves the moment our side of ICE
// has a working pair, so the handshake never waits on a first packet from
// the browser, and the retransmission timers that matter are ours.
Setup AnswerSetup(Setup offered);

// The answer: one m-line per offered m-line, in order; the data m-line
// accepted, every other one rejected (port 0).
std::string BuildAnswer(const Offer& offer, const AnswerParams& params);

// A candidate attribute value fit to go into SDP and to libnice: it begins
// with "candidate:" and holds only printable ASCII.
bool ValidCandidateLine(std::string_view line);

}  // namespace rtc
