// The small formats of the WebRTC stack: fingerprints and certificates,
// candidate-init JSON, data channel open messages, STUN/TURN URLs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/text.h"
#include "rtc/candidate.h"
#include "rtc/certificate.h"
#include "rtc/dcep.h"
#include "rtc/ice_server.h"

namespace {

TEST(RtcFingerprint, Parse) {
  const std::string digest32 =
      "87:6C:60:05:B9:E2:D0:08:AA:99:3F:23:03:25:DD:B9:5A:34:C7:58:DA:BD:8D:03:31:6F:A3:AC:59:DE:9F:92";
  auto fp = rtc::ParseFingerprint("SHA-256 " + digest32);
  ASSERT_TRUE(fp) << fp.error().message();
  EXPECT_EQ(fp->algorithm, "sha-256");
  ASSERT_EQ(fp->digest.size(), 32u);
  EXPECT_EQ(fp->digest[0], 0x87);
  EXPECT_EQ(fp->digest[31], 0x92);
  EXPECT_EQ(rtc::FormatDigest(fp->digest), digest32);

  auto lower = rtc::ParseFingerprint("sha-256 " + std::string("87:6c:60:05:b9:e2:d0:08:aa:99:3f:23:03:25:dd:b9:5a:34:c7:58:da:bd:8d:03:31:6f:a3:ac:59:de:9f:92"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->digest, fp->digest);

  const std::string bad[] = {
      "sha-256",                                   // no digest
      "sha-256 " + digest32.substr(0, 92),         // 31 bytes
      "sha-256 " + digest32 + ":00",               // 33 bytes
      "sha-256 " + digest32.substr(0, 94) + "G",   // not hex
      "sha-256 876C6005" + digest32.substr(11),    // missing colons
      "md5 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF",
      // A digit left over at the very end of the text.
      "sha-256 3",
      "sha-256 " + digest32 + ":3",
      "sha-256 3:",
      "sha-256 AB:",
  };
  for (const auto& text : bad) {
    // From a buffer that ends where the text ends, so that a read past the
    // end is a read past the allocation (seen by the sanitizer builds).
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    EXPECT_FALSE(rtc::ParseFingerprint(std::string_view(exact.get(), text.size()))) << text;
  }
}

TEST(RtcCertificate, FreshP256WithItsOwnFingerprint) {
  auto a = rtc::Certificate::Generate();
  auto b = rtc::Certificate::Generate();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(EVP_PKEY_is_a((*a)->Key(), "EC"));
  EXPECT_EQ(EVP_PKEY_get_bits((*a)->Key()), 256);
  EXPECT_EQ(X509_verify((*a)->Cert(), (*a)->Key()), 1);  // self-signed
  EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore((*a)->Cert())), -1);
  EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter((*a)->Cert())), 1);

  auto digest = rtc::DigestCertificate((*a)->Cert(), "sha-256");
  ASSERT_TRUE(digest);
  EXPECT_EQ((*a)->SHA256().algorithm, "sha-256");
  EXPECT_EQ((*a)->SHA256().digest, *digest);
  EXPECT_NE((*a)->SHA256().digest, (*b)->SHA256().digest);
  // What the answer carries reads back as the same fingerprint.
  auto back = rtc::ParseFingerprint("sha-256 " + rtc::FormatDigest(*digest));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (*a)->SHA256());
}

TEST(RtcCandidate, ChromiumJSONRoundTrip) {
  // As chromium's RTCIceCandidate.toJSON() wrote it.
  const std::string fromChromium =
      R"({"candidate":"candidate:4029626381 1 udp 2113937151 f2aa11f1-1974-4cac-b8b5-b21ee63bd812.local 54867 typ host generation 0 ufrag osB7 network-cost 999","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"osB7"})";
  auto c = rtc::ParseCandidateInit(fromChromium);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->candidate.starts_with("candidate:4029626381 1 udp "));
  EXPECT_EQ(c->sdpMid, "0");
  EXPECT_EQ(c->sdpMLineIndex, 0);
  EXPECT_EQ(c->usernameFragment, "osB7");
  EXPECT_FALSE(c->EndOfCandidates());
  EXPECT_EQ(rtc::ToJSON(*c), fromChromium);
}

TEST(RtcCandidate, ReadsLeniently) {
  struct Case {
    const char* json;
    rtc::CandidateInit want;
  };
  const Case cases[] = {
      {R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})",
       {"candidate:1 1 UDP 1 127.0.0.1 9 typ host", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"CANDIDATE":"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpmlineindex":3,"extra":[1]})",
       {"candidate:1 1 UDP 1 127.0.0.1 9 typ host", std::nullopt, 3, std::nullopt}},
      // End of candidates, in the two shapes browsers use.
      {R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"abcd"})", {"", "0", 0, "abcd"}},
      {R"({"sdpMid":"0"})", {"", "0", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = rtc::ParseCandidateInit(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.json;
    auto again = rtc::ParseCandidateInit(rtc::ToJSON(*got));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got) << rtc::ToJSON(*got);
  }
  EXPECT_TRUE(rtc::ParseCandidateInit(R"({"candidate":""})")->EndOfCandidates());
  EXPECT_EQ(rtc::ToJSON(rtc::CandidateInit{}),
            R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})");
}

TEST(RtcCandidate, RejectsMalformed) {
  const char* bad[] = {
      "", "[]", "\"candidate\"", "{", R"({"candidate":5})", R"({"sdpMid":0})",
      R"({"sdpMLineIndex":-1})", R"({"sdpMLineIndex":70000})", R"({"sdpMLineIndex":"0"})",
      R"({"usernameFragment":true})",
      // What would not read back the same, or not go into SDP as it is.
      R"({"candidate":"a=a=candidate:1 1 UDP 1 127.0.0.1 9 typ host"})",
      R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host\r\na=setup:active"})",
      R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host\u0000"})",
      R"({"candidate":"1 1 UDP 1 127.0.0.1 9 typ host"})",
  };
  for (const char* json : bad) EXPECT_FALSE(rtc::ParseCandidateInit(json)) << json;
}

TEST(RtcDCEP, ChannelOpen) {
  // DATA_CHANNEL_OPEN as chromium sends it for createDataChannel("av"):
  // reliable ordered, priority 256, no protocol.
  const std::string open("\x03\x00\x01\x00\x00\x00\x00\x00\x00\x02\x00\x00" "av", 14);
  auto got = rtc::ParseChannelOpen(open);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->channelType, 0);
  EXPECT_EQ(got->priority, 256);
  EXPECT_EQ(got->label, "av");
  EXPECT_EQ(got->protocol, "");

  const std::string partial("\x03\x81\x00\x00\x00\x00\x01\xF4\x00\x01\x00\x04" "xchat", 17);
  got = rtc::ParseChannelOpen(partial);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channelType, 0x81);  // unordered, limited retransmissions
  EXPECT_EQ(got->reliability, 500u);
  EXPECT_EQ(got->label, "x");
  EXPECT_EQ(got->protocol, "chat");

  const std::string bad[] = {open.substr(0, 11), open.substr(0, 13), open + "x", std::string("\x02", 1),
                             std::string("\x04") + open.substr(1)};
  for (const auto& b : bad) EXPECT_FALSE(rtc::ParseChannelOpen(b));
  EXPECT_EQ(rtc::EncodeChannelAck(), std::string("\x02"));
}

TEST(RtcDCEP, PPIDs) {
  EXPECT_EQ(rtc::PPIDFor(true, 5), 51u);
  EXPECT_EQ(rtc::PPIDFor(false, 5), 53u);
  EXPECT_EQ(rtc::PPIDFor(true, 0), 56u);
  EXPECT_EQ(rtc::PPIDFor(false, 0), 57u);
}

TEST(RtcIceServer, URLs) {
  using K = rtc::IceServerURL::Kind;
  using T = rtc::IceServerURL::Transport;
  struct Case {
    const char* url;
    rtc::IceServerURL want;
  };
  const Case good[] = {
      {"stun:stun.example.org", {K::STUN, false, "stun.example.org", 3478, T::UDP}},
      {"stun:192.0.2.7:19302", {K::STUN, false, "192.0.2.7", 19302, T::UDP}},
      {"stuns:stun.example.org", {K::STUN, true, "stun.example.org", 5349, T::TCP}},
      {"turn:turn.example.org", {K::TURN, false, "turn.example.org", 3478, T::UDP}},
      {"turn:turn.example.org:80?transport=tcp", {K::TURN, false, "turn.example.org", 80, T::TCP}},
      {"turn:[2001:db8::1]:3479?transport=udp", {K::TURN, false, "2001:db8::1", 3479, T::UDP}},
      {"turns:turn.example.org:443?transport=tcp", {K::TURN, true, "turn.example.org", 443, T::TCP}},
      {"turns:[::1]", {K::TURN, true, "::1", 5349, T::TCP}},
  };
  for (const auto& c : good) {
    auto got = rtc::ParseIceServerURL(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.url;
  }
  using namespace std::string_literals;
  const std::string bad[] = {
      "http://example.org", "stun:", "stun:host:", "stun:host:0", "stun:host:65536", "stun:host:12ab",
      "stun:host?transport=udp", "turn:host?transport=sctp", "turns:host?transport=udp",
      "turn:[::1", "turn:[::1]x", "turn:user@host", "stun://host",
      // hosts with bytes that are no host name
      "turn:\0"s, "stun:\x01", "turn:\xff", "turn:a\tb:3478", "turn:[a\nb]:3478",
  };
  for (const auto& url : bad) EXPECT_FALSE(rtc::ParseIceServerURL(url)) << base::Quote(url);
}

}  // namespace
