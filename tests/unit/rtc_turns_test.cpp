// TURN over TLS against a real relay: tests/e2e/rtc/turns.sh starts coturn
// with only its TLS listener, in a namespace of its own, and passes the
// relay's URL, credentials and the CA that signed its certificate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "net/websocket.h"
#include "rtc/peer_connection.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_SDP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Gathered {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool relay() {
    for (const auto& l : lines)
      if (l.find(" typ relay ") != std::string::npos) return true;
    return false;
  }
};

// Gathers with the relay as the only ICE server; true once a relay
// candidate has come, false after the time limit.
bool relayGathered(const std::string& url, std::string* log) {
  std::FILE* f = std::tmpfile();
  Gathered g;
  rtc::Config config;
  config.logger = std::make_shared<base::Logger>(f, false);
  config.iceServers = {{{url}, "av", "s3cret-credential"}};
  rtc::Callbacks cb;
  cb.onLocalCandidate = [&](const rtc::CandidateInit& c) {
    std::lock_guard lock(g.mu);
    g.lines.push_back(c.candidate);
    g.cv.notify_all();
  };
  bool got = false;
  {
    auto pc = rtc::PeerConnection::New(base::Context::Background(), config, cb);
    EXPECT_TRUE(pc);
    if (!pc) return false;
    EXPECT_TRUE((*pc)->SetRemoteOffer(fixture("chromium-offer.sdp")));
    EXPECT_TRUE((*pc)->StartGathering());
    std::unique_lock lock(g.mu);
    got = g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.relay(); });
  }
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) log->append(buf, n);
  std::fclose(f);
  return got;
}

TEST(RtcTurnTls, RelayOverTlsWithTheRelaysCertificateChecked) {
  const std::string url = env("AV_TURNS_URL"), ca = env("AV_TURNS_CA");
  if (url.empty() || ca.empty()) GTEST_SKIP() << "run by tests/e2e/rtc/turns.sh";

  // Untrusted: the bridge refuses the relay, so no relay candidate.
  std::string log;
  EXPECT_FALSE(relayGathered(url, &log));
  EXPECT_NE(log.find("certificate"), std::string::npos) << log;

  // Trusted: an allocation over TLS, and the credential stays out of the log.
  ASSERT_TRUE(net::TrustExtraRoots(ca));
  log.clear();
  EXPECT_TRUE(relayGathered(url, &log)) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  ASSERT_TRUE(net::TrustExtraRoots(""));
}

}  // namespace
