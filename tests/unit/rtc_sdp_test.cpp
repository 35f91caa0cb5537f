// SDP offers captured from chromium (tests/fixtures/sdp, regenerated with
// tests/e2e/rtc/capture-offer.mjs), offers in the forms other stacks write,
// hostile offers, and the answers we write for them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtc/sdp.h"

namespace {

// Reads the file byte for byte, so its CRLF line ends reach the parser as stored. AV_SDP_FIXTURES
// must be defined as a string literal naming the directory. A file that cannot be opened yields an
// empty string rather than an error, so a missing fixture shows up later as an offer that does not
// parse.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_SDP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Swaps the first line holding the prefix, from the prefix through its CRLF, so the new text must
// bring its own line end and an empty one deletes the line. It may also bring several lines.
// Without a match the text comes back unchanged: a rejection case would then parse and fail its
// test instead of passing by accident. The search is not tied to line starts, so a prefix must be
// distinctive.
std::string replaceLine(std::string sdp, const std::string& prefix, const std::string& with) {
  auto at = sdp.find(prefix);
  if (at == std::string::npos) return sdp;
  auto end = sdp.find("\r\n", at);
  return sdp.replace(at, end + 2 - at, with);
}

TEST(RtcOffer, ChromiumOffers) {
  struct Case {
    std::string file;
    size_t candidates;
    std::string firstCandidateHost;
  };
  // The host is searched for as a substring of the first candidate: ".local" matches an mDNS name,
  // while the blanks around the IP address make it match a whole field only. The first offer has
  // no candidates, so its host stays empty and unused.
  const Case cases[] = {
      {"chromium-offer.sdp", 0, ""},
      {"chromium-offer-candidates.sdp", 1, ".local"},
      {"chromium-offer-ip-candidates.sdp", 1, " 10.99.0.2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string sdp = fixture(c.file);
    // Tells a missing fixture apart from an offer the parser refuses.
    ASSERT_FALSE(sdp.empty());
    auto offer = rtc::ParseOffer(sdp);
    ASSERT_TRUE(offer) << offer.error().message();
    EXPECT_EQ(offer->media.size(), 1u);
    EXPECT_EQ(offer->dataIndex, 0u);
    EXPECT_EQ(offer->mid, "0");
    EXPECT_EQ(offer->iceUfrag.size(), 4u);
    EXPECT_EQ(offer->icePwd.size(), 24u);
    ASSERT_EQ(offer->fingerprints.size(), 1u);
    EXPECT_EQ(offer->fingerprints[0].algorithm, "sha-256");
    // The parser stores the digest decoded: 32 raw bytes for SHA-256, not the 95 characters of hex
    // pairs and colons in the text.
    EXPECT_EQ(offer->fingerprints[0].digest.size(), 32u);
    EXPECT_EQ(offer->setup, rtc::Setup::ActPass);
    EXPECT_EQ(offer->sctpPort, 5000);
    EXPECT_EQ(offer->maxMessageSize, 262144u);
    // Fatal on a mismatch, because the block below indexes the first candidate.
    ASSERT_EQ(offer->candidates.size(), c.candidates);
    if (c.candidates) {
      EXPECT_TRUE(offer->candidates[0].starts_with("candidate:"));
      EXPECT_NE(offer->candidates[0].find(c.firstCandidateHost), std::string::npos) << offer->candidates[0];
      // Candidates are kept without their line end, so they can be compared or passed on as single
      // values.
      EXPECT_EQ(offer->candidates[0].find('\r'), std::string::npos);
    }
    EXPECT_FALSE(offer->endOfCandidates);
  }
}

// Round trip: the digest is parsed to bytes and formatted again, and must equal the text of the
// offer, including the case of the hex digits and the colons.
TEST(RtcOffer, FingerprintDigestIsTheOffered) {
  auto offer = rtc::ParseOffer(fixture("chromium-offer.sdp"));
  ASSERT_TRUE(offer);
  std::string sdp = fixture("chromium-offer.sdp");
  // The search string is 22 characters long, so this lands on the first hex digit. The digest text
  // then takes 32 pairs of two digits plus 31 colons, 95 characters.
  auto at = sdp.find("a=fingerprint:sha-256 ") + 22;
  EXPECT_EQ(rtc::FormatDigest(offer->fingerprints[0].digest), sdp.substr(at, 95));
}

// Each case but the empty one changes a single line of an offer that otherwise parses, so a
// refusal can be put down to that line. The values are chosen to fail on their own: 70000 does not
// fit a 16-bit port, and an m-line port of 0 declines the data section, unlike the bundle-only
// offer further down, where port 0 is accepted.
TEST(RtcOffer, RejectsWhatCannotBeAnswered) {
  const std::string good = fixture("chromium-offer.sdp");
  struct Case {
    const char* what;
    std::string sdp;
  };
  const Case cases[] = {
      {"no ufrag", replaceLine(good, "a=ice-ufrag:", "")},
      {"no pwd", replaceLine(good, "a=ice-pwd:", "")},
      {"no fingerprint", replaceLine(good, "a=fingerprint:", "")},
      {"short digest", replaceLine(good, "a=fingerprint:", "a=fingerprint:sha-256 87:6C:60\r\n")},
      {"unknown hash", replaceLine(good, "a=fingerprint:", "a=fingerprint:md5 87:6C:60:05:B9:E2:D0:08:AA:99:3F:23:03:25:DD:B9\r\n")},
      {"no setup", replaceLine(good, "a=setup:", "")},
      {"bad setup", replaceLine(good, "a=setup:", "a=setup:holdconn\r\n")},
      {"bad sctp port", replaceLine(good, "a=sctp-port:", "a=sctp-port:70000\r\n")},
      {"bad max size", replaceLine(good, "a=max-message-size:", "a=max-message-size:lots\r\n")},
      {"audio only", replaceLine(good, "m=application", "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n")},
      {"data rejected", replaceLine(good, "m=application", "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(rtc::ParseOffer(c.sdp)) << c.what;
  }
}

TEST(RtcOffer, SessionLevelAttributesAndDefaults) {
  // ICE and DTLS attributes above the m-line, LF line ends, no sctp-port or
  // max-message-size: the defaults 5000 and 64 KiB apply.
  const std::string sdp =
      "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
      "a=ice-ufrag:sEss\na=ice-pwd:sessionpasswordsessionpw\n"
      "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\n"
      "a=setup:active\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\nc=IN IP4 0.0.0.0\na=mid:data\n"
      "a=candidate:1 1 udp 2122260223 127.0.0.1 5555 typ host\na=end-of-candidates\n";
  auto offer = rtc::ParseOffer(sdp);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->iceUfrag, "sEss");
  // A lone sha-1 fingerprint is accepted; it is only left out when a sha-256 one stands beside it,
  // as a later test shows.
  EXPECT_EQ(offer->fingerprints[0].algorithm, "sha-1");
  EXPECT_EQ(offer->setup, rtc::Setup::Active);
  EXPECT_EQ(offer->mid, "data");
  EXPECT_EQ(offer->sctpPort, 5000);
  EXPECT_EQ(offer->maxMessageSize, 65536u);
  ASSERT_EQ(offer->candidates.size(), 1u);
  // The "a=" is stripped and the rest kept verbatim, which is also the form BuildAnswer is given
  // candidates in.
  EXPECT_EQ(offer->candidates[0], "candidate:1 1 udp 2122260223 127.0.0.1 5555 typ host");
  EXPECT_TRUE(offer->endOfCandidates);
}

// The answer takes the active role, the one that starts the DTLS handshake, whenever the offer
// leaves it open or asks to be passive. Only an offerer that insists on active makes it passive.
// ActPass is never a result, since an answer has to settle the role.
TEST(RtcAnswer, SetupRole) {
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::ActPass), rtc::Setup::Active);
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::Passive), rtc::Setup::Active);
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::Active), rtc::Setup::Passive);
}

// Fixed values for our side, so that whole answers can be compared as text. The password has 22
// characters, the shortest ICE allows, and the digest is 32 equal bytes, which print as 32 times
// "AB". No candidates are set; a test that needs them adds them to its own copy.
rtc::AnswerParams params() {
  rtc::AnswerParams p;
  p.iceUfrag = "abcd";
  p.icePwd = "0123456789abcdefghijkl";
  p.fingerprint = rtc::Fingerprint{"sha-256", std::vector<uint8_t>(32, 0xAB)};
  p.sessionID = 42;
  return p;
}

TEST(RtcAnswer, AnswersChromiumOffer) {
  auto offer = rtc::ParseOffer(fixture("chromium-offer.sdp"));
  ASSERT_TRUE(offer);
  std::string answer = rtc::BuildAnswer(*offer, params());
  const std::string fp = "AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB";
  // The comparison covers the whole text, so adding, dropping or moving a line in BuildAnswer
  // breaks it. The session id, ufrag, password and fingerprint come from params(), while the mid
  // and the BUNDLE group follow the offer, and "active" is the reply to its actpass.
  const std::string expected =
      "v=0\r\n"
      "o=- 42 2 IN IP4 127.0.0.1\r\n"
      "s=-\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "t=0 0\r\n"
      "a=group:BUNDLE 0\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:abcd\r\n"
      "a=ice-pwd:0123456789abcdefghijkl\r\n"
      "a=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 " + fp + "\r\n"
      "a=setup:active\r\n"
      "a=mid:0\r\n"
      "a=sctp-port:5000\r\n"
      "a=max-message-size:262144\r\n";
  EXPECT_EQ(answer, expected);
}

TEST(RtcAnswer, RejectsOtherMediaAndKeepsOrder) {
  const std::string good = fixture("chromium-offer.sdp");
  // An audio section first; the data section is the second m-line.
  auto at = good.find("m=application");
  // The audio section goes between the session part and the data section, which moves the data
  // section to index 1 while its own lines stay untouched.
  std::string sdp = good.substr(0, at) +
                    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\na=sendrecv\r\n" +
                    good.substr(at);
  auto offer = rtc::ParseOffer(sdp);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->dataIndex, 1u);
  std::string answer = rtc::BuildAnswer(*offer, params());
  // One search pins three things about a refused section: its port is 0, only the first of the
  // offered formats "111 0" is repeated, and its mid follows directly.
  auto audio = answer.find("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\n");
  auto data = answer.find("m=application 9 ");
  // Both positions must be real before they are compared, as npos would make the order check
  // meaningless.
  ASSERT_NE(audio, std::string::npos) << answer;
  ASSERT_NE(data, std::string::npos);
  EXPECT_LT(audio, data);
  // The line end is part of the search, so the group lists mid 0 alone and not the refused
  // section's "a".
  EXPECT_NE(answer.find("a=group:BUNDLE 0\r\n"), std::string::npos);
}

// The m-lines of an SDP text: "kind port proto first-format".
std::vector<std::string> mlines(const std::string& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the CR at the end of the line. For "m=text 9 RTP/AVP 98\r" the CR is at 19,
    // so 17 characters from index 2 give "text 9 RTP/AVP 98". If there is no CR, the count is huge
    // and substr stops at the end of the line.
    if (line.starts_with("m=")) out.push_back(line.substr(2, line.find('\r') - 2));
  }
  return out;
}

// Every line ends in CRLF and holds printable ASCII only.
bool cleanSDP(const std::string& sdp) {
  for (size_t i = 0; i < sdp.size(); ++i) {
    auto c = static_cast<unsigned char>(sdp[i]);
    if (c == '\r') {
      if (i + 1 >= sdp.size() || sdp[i + 1] != '\n') return false;
      // Steps over the LF of a proper pair. An LF met anywhere else therefore reaches the range
      // check and fails as a control byte.
      ++i;
    } else if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  // Catches a last line that is not ended, and makes an empty text fail too.
  return sdp.ends_with("\r\n");
}

// The flags are read independently of each other: aiortc's offer has the older data m-line and
// still a BUNDLE group, and pion's does not trickle yet carries neither candidates nor an end
// mark.
TEST(RtcOffer, FormsOfOtherStacks) {
  struct Case {
    std::string file;
    bool legacy, bundle, trickle;
    size_t dataIndex;
    std::string mid;
    // The mids whose sections share the data section's transport, in offer order. Without a BUNDLE
    // group that is the data mid alone; in the bundle-only offer it is "0" and "1", although the
    // data section is "1".
    std::vector<std::string> transportMids;
    uint16_t sctpPort;
    uint64_t maxMessageSize;
    size_t candidates;
    bool endOfCandidates;
  };
  const Case cases[] = {
      // The older data m-line: "DTLS/SCTP <port>" with a=sctpmap, no BUNDLE.
      {"legacy-sctpmap-offer.sdp", true, false, true, 0, "data", {"data"}, 5000, 65536, 0, false},
      // The data m-line waits (port 0, bundle-only) for the transport of the
      // audio m-line that the BUNDLE group names first.
      {"bundle-only-offer.sdp", false, true, true, 1, "1", {"0", "1"}, 5000, 262144, 1, false},
      // No trickle: every candidate in the offer, then end-of-candidates.
      {"non-trickle-offer.sdp", true, true, false, 0, "0", {"0"}, 5000, 65536, 2, true},
      {"chromium-offer.sdp", false, true, true, 0, "0", {"0"}, 5000, 262144, 0, false},
      // As aiortc, pion and GStreamer's webrtcbin wrote them.
      {"aiortc-offer.sdp", true, true, false, 0, "0", {"0"}, 5000, 65536, 2, true},
      {"pion-offer.sdp", false, true, false, 0, "0", {"0"}, 5000, 65536, 0, false},
      {"webrtcbin-offer.sdp", false, true, true, 0, "application0", {"application0"}, 5000, 65536, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto offer = rtc::ParseOffer(fixture(c.file));
    ASSERT_TRUE(offer) << offer.error().message();
    EXPECT_EQ(offer->legacySctpmap, c.legacy);
    EXPECT_EQ(offer->bundle, c.bundle);
    EXPECT_EQ(offer->trickle, c.trickle);
    EXPECT_EQ(offer->dataIndex, c.dataIndex);
    EXPECT_EQ(offer->mid, c.mid);
    EXPECT_EQ(offer->transportMids, c.transportMids);
    EXPECT_EQ(offer->sctpPort, c.sctpPort);
    EXPECT_EQ(offer->maxMessageSize, c.maxMessageSize);
    EXPECT_EQ(offer->candidates.size(), c.candidates);
    EXPECT_EQ(offer->endOfCandidates, c.endOfCandidates);
    ASSERT_EQ(offer->fingerprints.size(), 1u);
    EXPECT_EQ(offer->fingerprints[0].algorithm, "sha-256");
  }
}

TEST(RtcAnswer, InTheFormOfTheOffer) {
  struct Case {
    std::string file;
    std::vector<std::string> mlines;
    // Both lists are searched in the whole answer. A text that runs across line ends also fixes
    // what stands between: in the bundle-only case the refused audio section holds its mid and
    // nothing else before the data m-line. "opus" being absent means its codec attributes are not
    // copied.
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"legacy-sctpmap-offer.sdp",
       {"application 9 DTLS/SCTP 5000"},
       {"a=sctpmap:5000 webrtc-datachannel 1024\r\n", "a=mid:data\r\n", "a=ice-options:trickle\r\n"},
       {"a=sctp-port", "a=group"}},
      {"bundle-only-offer.sdp",
       {"audio 0 UDP/TLS/RTP/SAVPF 111", "application 9 UDP/DTLS/SCTP webrtc-datachannel"},
       {"a=group:BUNDLE 1\r\n", "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\nm=application", "a=sctp-port:5000\r\n"},
       {"a=bundle-only", "a=sctpmap", "opus"}},
      {"non-trickle-offer.sdp",
       {"application 9 DTLS/SCTP 5000"},
       {"a=group:BUNDLE 0\r\n", "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\na=end-of-candidates\r\n"},
       {"a=ice-options"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto offer = rtc::ParseOffer(fixture(c.file));
    ASSERT_TRUE(offer) << offer.error().message();
    auto p = params();
    // A peer that does not trickle takes no candidates after the answer, so they must all be in
    // it, closed by the end mark. For trickling offers the answer carries none here.
    if (!offer->trickle) {
      p.candidates = {"candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host"};
      p.endOfCandidates = true;
    }
    std::string answer = rtc::BuildAnswer(*offer, p);
    EXPECT_EQ(mlines(answer), c.mlines) << answer;
    for (const auto& text : c.present) EXPECT_NE(answer.find(text), std::string::npos) << text << " in\n" << answer;
    for (const auto& text : c.absent) EXPECT_EQ(answer.find(text), std::string::npos) << text << " in\n" << answer;
    EXPECT_TRUE(cleanSDP(answer));
    // The answer reads back with our side's values.
    auto back = rtc::ParseOffer(answer);
    // ParseOffer can read an answer as well, because it accepts a settled role such as "active".
    // An answer that our own parser refuses is therefore a failure here.
    ASSERT_TRUE(back) << back.error().message() << "\n" << answer;
    EXPECT_EQ(back->legacySctpmap, offer->legacySctpmap);
    // The data section has to keep its place, since offer and answer sections are matched by
    // position.
    EXPECT_EQ(back->dataIndex, offer->dataIndex);
    EXPECT_EQ(back->iceUfrag, "abcd");
  }
}

TEST(RtcAnswer, OneMLinePerOfferedMLineInOrder) {
  const std::string good = fixture("chromium-offer.sdp");
  auto at = good.find("m=application");
  const std::string data = good.substr(at);
  // The data section runs to the end of the fixture, so the sections appended after it stay
  // separate. The last one has no mid, which must not stop the offer from being answered.
  std::string sdp = good.substr(0, at) + "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\r\na=mid:a\r\n" + data +
                    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=mid:v\r\n" +
                    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:d2\r\n" +
                    "m=text 9 RTP/AVP 98\r\n";
  auto offer = rtc::ParseOffer(sdp);
  ASSERT_TRUE(offer) << offer.error().message();
  std::string answer = rtc::BuildAnswer(*offer, params());
  // Each offered m-line gets one in return, at the same place. Kind and protocol are repeated, but
  // of several formats only the first: "96 97" becomes "96".
  EXPECT_EQ(mlines(answer), (std::vector<std::string>{
                                "audio 0 UDP/TLS/RTP/SAVPF 111",
                                "application 9 UDP/DTLS/SCTP webrtc-datachannel",
                                "video 0 UDP/TLS/RTP/SAVPF 96",
                                "application 0 UDP/DTLS/SCTP webrtc-datachannel",  // only the first data m-line
                                "text 0 RTP/AVP 98",
                            }));
  // The second data section is refused with port 0 but still named by its mid.
  EXPECT_NE(answer.find("a=mid:d2\r\n"), std::string::npos);
}

TEST(RtcOffer, HostileOffersAreRefusedOrAnsweredCleanly) {
  const std::string good = fixture("chromium-offer.sdp");
  auto at = good.find("m=application");
  const std::string head = good.substr(0, at), data = good.substr(at);
  // Puts n copies of an m-line ahead of the data section, so the parser has to get through them
  // before it finds what it can answer.
  auto many = [&](size_t n, const std::string& mline) {
    std::string s = head;
    for (size_t i = 0; i < n; ++i) s += mline;
    return s + data;
  };
  struct Case {
    const char* what;
    std::string sdp;
    bool refused;
  };
  // The limit counts the data section too: 63 others make 64 m-lines and pass, 64 others make 65
  // and are refused. The repeated line is 11 bytes long, hence the division by 11. The case with a
  // NUL gives its length, 23, because a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"CR inside an m-line", head + "m=audio 9 RTP/AVP 0\r0\r\n" + data, true},
      {"NUL in a format", head + std::string("m=audio 9 RTP/AVP 0\0x\r\n", 23) + data, true},
      {"control byte in a mid", head + "m=audio 9 RTP/AVP 0\r\na=mid:a\x01\r\n" + data, true},
      {"blank in the data mid", replaceLine(good, "a=mid:", "a=mid:0 1\r\n"), true},
      {"a token of 65 bytes", head + "m=" + std::string(65, 'x') + " 9 RTP/AVP 0\r\n" + data, true},
      {"no port", head + "m=audio x RTP/AVP 0\r\n" + data, true},
      {"ufrag with a blank", replaceLine(good, "a=ice-ufrag:", "a=ice-ufrag:ab cd\r\n"), true},
      {"63 other m-lines", many(63, "m=a 9 b c\r\n"), false},
      {"64 other m-lines", many(64, "m=a 9 b c\r\n"), true},
      {"4 MiB of m-lines", many(4 * 1024 * 1024 / 11, "m=a 9 b c\r\n"), true},
      {"4 MiB of formats", head + "m=audio 9 RTP/AVP" + std::string(4 * 1024 * 1024, ' ') + "0\r\n" + data, false},
      {"4 MiB of attributes", head + "m=audio 9 RTP/AVP 0\r\n" + std::string(4 * 1024 * 1024 / 8, 'x').replace(0, 2, "a=") + "\r\n" + data, false},
  };
  for (const auto& c : cases) {
    auto offer = rtc::ParseOffer(c.sdp);
    // A parsed offer tests true, so the negation is true exactly when it was refused. Accepted
    // ones go on to be answered.
    EXPECT_EQ(!offer, c.refused) << c.what;
    if (!offer) continue;
    std::string answer = rtc::BuildAnswer(*offer, params());
    EXPECT_TRUE(cleanSDP(answer)) << c.what;
    // What is answered stays small, whatever the offer's size: a fixed part
    // and a line or two per offered m-line.
    EXPECT_LT(answer.size(), 1024 + 40 * offer->media.size()) << c.what;
  }
}

TEST(RtcOffer, FingerprintsAndCandidatesThatCount) {
  const std::string good = fixture("chromium-offer.sdp");
  const std::string sha1 = "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n";
  // The fixture's own fingerprint line with its CRLF, cut out so that it can be set before or
  // after the sha-1 one.
  auto fpLine = good.substr(good.find("a=fingerprint:"), good.find("\r\n", good.find("a=fingerprint:")) + 2 - good.find("a=fingerprint:"));
  struct Case {
    const char* what;
    std::string sdp;
    std::vector<std::string> algorithms;
  };
  // Only the stronger hash is kept, in whichever order the two come; sha-1 counts when it is
  // alone.
  const Case cases[] = {
      {"sha-1 before sha-256", replaceLine(good, "a=fingerprint:", sha1 + fpLine), {"sha-256"}},
      {"sha-256 before sha-1", replaceLine(good, "a=fingerprint:", fpLine + sha1), {"sha-256"}},
      {"sha-1 alone", replaceLine(good, "a=fingerprint:", sha1), {"sha-1"}},
  };
  for (const auto& c : cases) {
    auto offer = rtc::ParseOffer(c.sdp);
    ASSERT_TRUE(offer) << c.what;
    std::vector<std::string> got;
    for (const auto& f : offer->fingerprints) got.push_back(f.algorithm);
    EXPECT_EQ(got, c.algorithms) << c.what;
  }

  // Candidates: unfit lines are left out, and at most 200 are taken.
  std::string sdp = good;
  // Appended text lands in the data section because that is the last one. The fixture has no
  // candidates of its own, so this line becomes the first.
  sdp += "a=candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\n";
  // This line and the next hold a control byte and a lone CR. They are skipped without refusing
  // the offer, whereas such bytes in an m-line or a mid refuse it.
  sdp += "a=candidate:2 1 udp 2122260223 127.0.0.1 5001 typ host\x01\r\n";
  sdp += "a=candidate:3 1 udp 2122260223 127.0.0.1 5002 typ host\rx\r\n";
  for (int i = 0; i < 300; ++i) sdp += "a=candidate:" + std::to_string(10 + i) + " 1 udp 1 127.0.0.1 6000 typ host\r\n";
  auto offer = rtc::ParseOffer(sdp);
  ASSERT_TRUE(offer);
  // 301 usable lines were added, one above and 300 in the loop. The first 200 are taken, which are
  // candidate 1 and then 10 to 208; the rest are dropped and the offer stays valid.
  ASSERT_EQ(offer->candidates.size(), 200u);
  EXPECT_EQ(offer->candidates[0], "candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host");
  // Candidate 10 follows 1 directly, so the two unfit lines left no empty entries.
  EXPECT_EQ(offer->candidates[1], "candidate:10 1 udp 1 127.0.0.1 6000 typ host");
}

}  // namespace
