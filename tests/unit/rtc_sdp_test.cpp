// SDP offers captured from chromium (tests/fixtures/sdp, regenerated with
// tests/e2e/rtc/capture-offer.mjs) and the answers we write for them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtc/sdp.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_SDP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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
  const Case cases[] = {
      {"chromium-offer.sdp", 0, ""},
      {"chromium-offer-candidates.sdp", 1, ".local"},
      {"chromium-offer-ip-candidates.sdp", 1, " 10.99.0.2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string sdp = fixture(c.file);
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
    EXPECT_EQ(offer->fingerprints[0].digest.size(), 32u);
    EXPECT_EQ(offer->setup, rtc::Setup::ActPass);
    EXPECT_EQ(offer->sctpPort, 5000);
    EXPECT_EQ(offer->maxMessageSize, 262144u);
    ASSERT_EQ(offer->candidates.size(), c.candidates);
    if (c.candidates) {
      EXPECT_TRUE(offer->candidates[0].starts_with("candidate:"));
      EXPECT_NE(offer->candidates[0].find(c.firstCandidateHost), std::string::npos) << offer->candidates[0];
      EXPECT_EQ(offer->candidates[0].find('\r'), std::string::npos);
    }
    EXPECT_FALSE(offer->endOfCandidates);
  }
}

TEST(RtcOffer, FingerprintDigestIsTheOffered) {
  auto offer = rtc::ParseOffer(fixture("chromium-offer.sdp"));
  ASSERT_TRUE(offer);
  std::string sdp = fixture("chromium-offer.sdp");
  auto at = sdp.find("a=fingerprint:sha-256 ") + 22;
  EXPECT_EQ(rtc::FormatDigest(offer->fingerprints[0].digest), sdp.substr(at, 95));
}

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
  EXPECT_EQ(offer->fingerprints[0].algorithm, "sha-1");
  EXPECT_EQ(offer->setup, rtc::Setup::Active);
  EXPECT_EQ(offer->mid, "data");
  EXPECT_EQ(offer->sctpPort, 5000);
  EXPECT_EQ(offer->maxMessageSize, 65536u);
  ASSERT_EQ(offer->candidates.size(), 1u);
  EXPECT_EQ(offer->candidates[0], "candidate:1 1 udp 2122260223 127.0.0.1 5555 typ host");
  EXPECT_TRUE(offer->endOfCandidates);
}

TEST(RtcAnswer, SetupRole) {
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::ActPass), rtc::Setup::Active);
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::Passive), rtc::Setup::Active);
  EXPECT_EQ(rtc::AnswerSetup(rtc::Setup::Active), rtc::Setup::Passive);
}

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
  const std::string expected =
      "v=0\r\n"
      "o=- 42 2 IN IP4 127.0.0.1\r\n"
      "s=-\r\n"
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
  std::string sdp = good.substr(0, at) +
                    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\na=sendrecv\r\n" +
                    good.substr(at);
  auto offer = rtc::ParseOffer(sdp);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->dataIndex, 1u);
  std::string answer = rtc::BuildAnswer(*offer, params());
  auto audio = answer.find("m=audio 0 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n");
  auto data = answer.find("m=application 9 ");
  ASSERT_NE(audio, std::string::npos) << answer;
  ASSERT_NE(data, std::string::npos);
  EXPECT_LT(audio, data);
  EXPECT_NE(answer.find("a=group:BUNDLE 0\r\n"), std::string::npos);
}

}  // namespace
