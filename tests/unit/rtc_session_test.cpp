// The session's side of WebRTC: offers as the dispatcher receives them, the
// peer connection they build, and what the session writes back. Only
// loopback candidates, so no packet leaves the machine.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "client/session.h"
#include "memory_websocket.h"
#include "platform/sim/sim_desktop.h"
#include "protocol/frames.h"
#include "rtc_offerer.h"

namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(AV_SDP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct Harness {
  std::unique_ptr<client::agent> a;
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;
  Harness() {
    client::Options o;
    o.Mode = "quicksupport";
    o.Desktop = std::make_shared<platform::SimDesktop>(platform::Options{});
    a = std::make_unique<client::agent>(o);
    protocol::Control req;
    req.Type = "session";
    req.SessionID = "s1";
    s = std::make_unique<client::session>(*a, ws, req, 80);
  }
  int answers() {
    int n = 0;
    for (const auto& t : ws->WrittenTexts()) n += t.find(R"("t":"rtc-answer")") != std::string::npos;
    return n;
  }
};

// The session's whole run on a thread of its own; a "bye" ends it.
struct Running {
  Harness& h;
  std::jthread t;
  explicit Running(Harness& h) : h(h), t([&h] { h.s->run(base::Context::Background()); }) {}
  ~Running() { end(); }
  void end() {
    h.ws->Push(R"({"t":"bye"})");
    if (t.joinable()) t.join();
  }
};

std::string offerMessage(const std::string& sdp) {
  return boost::json::serialize(boost::json::object{{"t", "rtc-offer"}, {"sdp", sdp}});
}

TEST(SessionOffers, ManyOffersBuildOnePeerConnection) {
  Harness h;
  const std::string offer = offerMessage(fixture("chromium-offer.sdp"));
  const int before = threadCount();
  std::atomic<bool> stop{false};
  std::atomic<int> peak{before};
  std::jthread sampler([&] {
    while (!stop) {
      int n = threadCount();
      if (n > peak) peak = n;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 300; ++i) h.s->handle(true, offer);
  ASSERT_TRUE(h.ws->WaitWritten([](auto& out) {
    for (auto& m : out)
      if (m.data.find(R"("t":"rtc-answer")") != std::string::npos) return true;
    return false;
  }));
  // Offers that come once the peer connection exists cost nothing either.
  for (int i = 0; i < 300; ++i) h.s->handle(true, offer);
  std::this_thread::sleep_for(300ms);
  stop = true;
  sampler.join();
  // One offer task and the peer connection's own threads, not hundreds.
  EXPECT_LE(peak - before, 8) << "threads before " << before << ", at the peak " << peak;
  EXPECT_EQ(h.answers(), 1);
}

// The session's signalling with the offerer: the offer, the answer, and
// the session's trickled candidates, until the channel is open.
bool connect(Harness& h, TestOfferer& peer) {
  h.s->handle(true, offerMessage(peer.Offer()));
  size_t seen = 0;
  bool answered = false;
  auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    auto texts = h.ws->WrittenTexts();
    for (; seen < texts.size(); ++seen) {
      auto v = boost::json::parse(texts[seen]).as_object();
      if (v["t"] == "rtc-answer") answered = peer.Answer(std::string(v["sdp"].as_string()));
      if (v["t"] == "rtc-ice") peer.Candidate(std::string(v["candidate"].as_object()["candidate"].as_string()));
    }
    if (answered && peer.WaitOpenFor(20ms)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Frame {
  size_t tiles = 0;
};
// Whole screen frames (tiles up to a frame end) written to the WebSocket.
std::vector<Frame> wsFrames(const std::vector<net::Message>& written) {
  std::vector<Frame> out;
  Frame f;
  for (auto& m : written) {
    if (!m.binary || m.data.empty()) continue;
    auto type = static_cast<uint8_t>(m.data[0]);
    if (type == protocol::kFrameEnd) {
      out.push_back(f);
      f = Frame{};
    } else {
      f.tiles++;
    }
  }
  return out;
}

TEST(SessionCarrier, ChannelThatClosesWhileSendWaitsHandsOverToTheWebSocket) {
  Harness h;
  TestOfferer peer("av");
  Running run(h);
  ASSERT_TRUE(connect(h, peer));
  ASSERT_TRUE(h.ws->WaitWritten([](auto& out) {
    for (auto& m : out)
      if (m.data == R"({"t":"rtc-active"})") return true;
    return false;
  }));
  auto ch = h.s->dc.load();
  ASSERT_TRUE(ch);

  // The peer stops acknowledging; the viewer still acknowledges every frame
  // and asks for full pictures (over the WebSocket), so the capture loop
  // sends until the channel is full.
  peer.Deafen();
  std::jthread acker([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      h.ws->Push(R"({"t":"fa","seq":)" + std::to_string(h.s->sentSeq.load()) + "}");
      h.ws->Push(R"({"t":"quality","q":95,"d":true})");
      std::this_thread::sleep_for(20ms);
    }
  });
  auto until = std::chrono::steady_clock::now() + 20s;
  while (ch->BufferedAmount() <= 256 * 1024 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_GT(ch->BufferedAmount(), 256u * 1024) << "the channel never filled";
  std::this_thread::sleep_for(100ms);  // the capture loop waits for room now
  const size_t before = wsFrames(h.ws->Written()).size();

  peer.CloseDtls();
  // The capture loop goes on over the WebSocket, and after the frame that
  // was cut, the next is a full picture.
  EXPECT_TRUE(h.ws->WaitWritten([&](auto& out) { return wsFrames(out).size() >= before + 2; }, 10000ms))
      << "no screen frames after the channel closed";
  acker.request_stop();
  acker.join();
  run.end();
  auto frames = wsFrames(h.ws->Written());
  ASSERT_GE(frames.size(), before + 2);
  EXPECT_GT(frames[before + 1].tiles, 10u);
  EXPECT_EQ(h.s->dc.load(), nullptr);
}

TEST(SessionCarrier, ChannelWithAnotherLabelIsClosedAndChangesNothing) {
  Harness h;
  TestOfferer peer("other");
  // No capture loop, which would take reset: the dispatcher alone.
  ASSERT_TRUE(connect(h, peer));
  h.s->reset = false;
  ASSERT_TRUE(peer.WaitReset());
  std::this_thread::sleep_for(200ms);  // the session's close callback has run
  EXPECT_FALSE(h.s->reset.load());
  EXPECT_EQ(h.s->dc.load(), nullptr);
}

}  // namespace
