// The answerer without a browser: answering a captured chromium offer,
// trickling local candidates, taking remote ones, closing. The only packets
// sent go to 127.0.0.1.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "rtc/peer_connection.h"
#include "rtc/sdp.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_SDP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Local candidates as the callback thread delivers them.
struct Candidates {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<rtc::CandidateInit> got;

  bool waitForOne() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); });
  }
};

std::unique_ptr<rtc::PeerConnection> newPC(Candidates* c, rtc::Config config = {}) {
  rtc::Callbacks cb;
  if (c) {
    cb.onLocalCandidate = [c](const rtc::CandidateInit& ci) {
      std::lock_guard lock(c->mu);
      c->got.push_back(ci);
      c->cv.notify_all();
    };
  }
  auto pc = rtc::PeerConnection::New(base::Context::Background(), std::move(config), std::move(cb));
  EXPECT_TRUE(pc) << pc.error().message();
  return pc ? std::move(*pc) : nullptr;
}

TEST(RtcPeerConnection, AnswersChromiumOfferAndTrickles) {
  Candidates cands;
  auto pc = newPC(&cands);
  ASSERT_TRUE(pc);
  std::string offerText = fixture("chromium-offer.sdp");
  auto answerText = pc->SetRemoteOffer(offerText);
  ASSERT_TRUE(answerText) << answerText.error().message();
  EXPECT_FALSE(pc->SetRemoteOffer(offerText)) << "a second offer";

  // The answer reads back: our ICE credentials, DTLS client, our port.
  auto answer = rtc::ParseOffer(*answerText);
  ASSERT_TRUE(answer) << *answerText;
  EXPECT_EQ(answer->setup, rtc::Setup::Active);
  EXPECT_EQ(answer->mid, "0");
  EXPECT_EQ(answer->sctpPort, 5000);
  EXPECT_EQ(answer->maxMessageSize, rtc::kMaxMessageSize);
  EXPECT_GE(answer->iceUfrag.size(), 4u);
  EXPECT_GE(answer->icePwd.size(), 22u);
  auto offer = rtc::ParseOffer(offerText);
  EXPECT_NE(answer->iceUfrag, offer->iceUfrag);
  EXPECT_NE(answer->fingerprints[0].digest, offer->fingerprints[0].digest);

  // A fresh certificate for every peer connection.
  auto other = newPC(nullptr);
  auto otherAnswer = rtc::ParseOffer(*other->SetRemoteOffer(offerText));
  ASSERT_TRUE(otherAnswer);
  EXPECT_NE(otherAnswer->fingerprints[0].digest, answer->fingerprints[0].digest);

  // Nothing is gathered before we ask.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(cands.mu);
    EXPECT_TRUE(cands.got.empty());
  }
  ASSERT_TRUE(pc->StartGathering());
  ASSERT_TRUE(cands.waitForOne());
  std::lock_guard lock(cands.mu);
  for (const auto& c : cands.got) {
    EXPECT_TRUE(c.candidate.starts_with("candidate:")) << c.candidate;
    EXPECT_NE(c.candidate.find(" typ "), std::string::npos) << c.candidate;
    EXPECT_EQ(c.sdpMid, "0");
    EXPECT_EQ(c.sdpMLineIndex, 0);
    EXPECT_EQ(c.usernameFragment, answer->iceUfrag);
    auto back = rtc::ParseCandidateInit(rtc::ToJSON(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
  }
  EXPECT_EQ(pc->GetState(), rtc::State::New);
}

TEST(RtcPeerConnection, RemoteCandidates) {
  auto pc = newPC(nullptr);
  ASSERT_TRUE(pc);
  const std::string host = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host generation 0";
  EXPECT_FALSE(pc->AddRemoteCandidate({host, "0", 0, std::nullopt})) << "before the offer";

  std::string offerText = fixture("chromium-offer-candidates.sdp");  // carries an mDNS candidate
  ASSERT_TRUE(pc->SetRemoteOffer(offerText));
  std::string ufrag = rtc::ParseOffer(offerText)->iceUfrag;

  struct Case {
    const char* what;
    rtc::CandidateInit c;
    bool ok;
  };
  const Case cases[] = {
      {"host", {host, "0", 0, ufrag}, true},
      {"only the m-line index", {"candidate:2 1 udp 2122260223 127.0.0.1 10 typ host", std::nullopt, 0, std::nullopt}, true},
      {"tcp", {"candidate:3 1 tcp 1518280447 127.0.0.1 9 typ host tcptype passive", "0", 0, ufrag}, true},
      {"srflx", {"candidate:4 1 udp 1686052607 127.0.0.1 11 typ srflx raddr 127.0.0.1 rport 12", "0", 0, ufrag}, true},
      {"end of candidates", {"", "0", 0, ufrag}, true},
      {"mdns", {"candidate:5 1 udp 2122260223 0a1b2c3d-aaaa-bbbb-cccc-000011112222.local 9 typ host", "0", 0, ufrag}, false},
      {"other ufrag", {host, "0", 0, "zzzz"}, false},
      {"other mid", {host, "1", std::nullopt, ufrag}, false},
      {"other m-line", {host, std::nullopt, 1, ufrag}, false},
      {"rtcp component", {"candidate:6 2 udp 2122260222 127.0.0.1 9 typ host", "0", 0, ufrag}, false},
      {"garbage", {"candidate:what ever", "0", 0, ufrag}, false},
  };
  for (const auto& c : cases) {
    auto st = pc->AddRemoteCandidate(c.c);
    EXPECT_EQ(bool(st), c.ok) << c.what << (st ? "" : ": " + st.error().message());
  }
}

TEST(RtcPeerConnection, AtMostTwoHundredRemoteCandidates) {
  auto pc = newPC(nullptr);
  ASSERT_TRUE(pc);
  std::string offerText = fixture("chromium-offer-ip-candidates.sdp");  // one candidate of its own
  ASSERT_TRUE(pc->SetRemoteOffer(offerText));
  int added = 0;
  for (int i = 0; i < 250; ++i) {
    std::string line = "candidate:" + std::to_string(i) + " 1 udp 2122260223 127.0.0.1 " + std::to_string(20000 + i) + " typ host";
    if (pc->AddRemoteCandidate({line, "0", 0, std::nullopt})) ++added;
  }
  EXPECT_EQ(added, 199);  // 200 with the offer's
  // The end of candidates is no candidate and still gets through.
  EXPECT_TRUE(pc->AddRemoteCandidate({"", "0", 0, std::nullopt}));
}

TEST(RtcPeerConnection, CandidatesOfTheBundlePartner) {
  auto pc = newPC(nullptr);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->SetRemoteOffer(fixture("bundle-only-offer.sdp")));
  const std::string host = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
  struct Case {
    std::optional<std::string> mid;
    std::optional<uint16_t> index;
    bool ok;
  };
  const Case cases[] = {{"1", std::nullopt, true}, {"0", std::nullopt, true},  {std::nullopt, 0, true},
                        {std::nullopt, 1, true},   {"2", std::nullopt, false}, {std::nullopt, 2, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(bool(pc->AddRemoteCandidate({host, c.mid, c.index, std::nullopt})), c.ok)
        << c.mid.value_or("-") << " " << (c.index ? int(*c.index) : -1);
  }
}

TEST(RtcPeerConnection, AnswerCarriesCandidatesForAnOffererThatDoesNotTrickle) {
  auto pc = newPC(nullptr);
  ASSERT_TRUE(pc);
  auto answer = pc->SetRemoteOffer(fixture("non-trickle-offer.sdp"));
  ASSERT_TRUE(answer) << answer.error().message();
  auto back = rtc::ParseOffer(*answer);
  ASSERT_TRUE(back) << *answer;
  EXPECT_FALSE(back->trickle);
  EXPECT_TRUE(back->legacySctpmap);
  EXPECT_FALSE(back->candidates.empty()) << *answer;
  EXPECT_TRUE(back->endOfCandidates) << *answer;
  EXPECT_TRUE(pc->StartGathering());  // gathering has begun already: nothing more to do
}

// A peer whose candidates lead nowhere and that never says it has no more:
// the connection still gives up.
TEST(RtcPeerConnection, FailsInTimeWithoutAnEndOfCandidates) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<rtc::State> states;
  rtc::Callbacks cb;
  cb.onStateChange = [&](rtc::State s) {
    std::lock_guard lock(mu);
    states.push_back(s);
    cv.notify_all();
  };
  rtc::Config config;
  config.connectTimeout = std::chrono::milliseconds(1500);
  auto pc = rtc::PeerConnection::New(base::Context::Background(), config, cb);
  ASSERT_TRUE(pc);
  // The offer's only candidate is an mDNS name that we cannot resolve, so
  // there is no pair at all.
  ASSERT_TRUE((*pc)->SetRemoteOffer(fixture("chromium-offer-candidates.sdp")));
  ASSERT_TRUE((*pc)->StartGathering());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !states.empty(); }));
  EXPECT_EQ(states, std::vector<rtc::State>{rtc::State::Failed});
  EXPECT_EQ((*pc)->GetState(), rtc::State::Failed);
}

TEST(RtcPeerConnection, ServersFromTheRequestAndTheLog) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  rtc::Config config;
  config.logger = std::make_shared<base::Logger>(f, false);
  config.iceServers = {
      {{"stun:127.0.0.1:3478", "http://127.0.0.1/", "stuns:127.0.0.1:5349"}, "", ""},
      {{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"}, "user", "s3cret-credential"},
  };
  Candidates cands;
  auto pc = newPC(&cands, config);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->SetRemoteOffer(fixture("chromium-offer.sdp")));
  ASSERT_TRUE(pc->StartGathering());
  ASSERT_TRUE(cands.waitForOne());
  pc->Close();
  pc.reset();

  std::fflush(f);
  std::rewind(f);
  std::string log;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) log.append(buf, n);
  std::fclose(f);
  EXPECT_NE(log.find("unknown scheme"), std::string::npos) << log;
  EXPECT_NE(log.find("not supported"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(RtcPeerConnection, Close) {
  auto pc = newPC(nullptr);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->SetRemoteOffer(fixture("chromium-offer.sdp")));
  ASSERT_TRUE(pc->StartGathering());
  pc->Close();
  pc->Close();
  EXPECT_EQ(pc->GetState(), rtc::State::Closed);
  EXPECT_TRUE(base::Is(pc->AddRemoteCandidate({"", "0", 0, std::nullopt}).error(), rtc::ErrClosed));
  EXPECT_TRUE(base::Is(pc->StartGathering().error(), rtc::ErrClosed));
  EXPECT_TRUE(base::Is(pc->SetRemoteOffer("v=0").error(), rtc::ErrClosed));
}

}  // namespace
