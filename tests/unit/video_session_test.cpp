// Sessions with video: the "codec" request, the H.264 stream on the stand-in
// encoder, and the fall-back to tiles when the encoder fails or the crash
// guard has turned video off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/session.h"
#include "memory_websocket.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sys.h"
#include "protocol/frames.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kVideoInfo[] =
    R"({"t":"info","text":"Videoübertragung ist auf diesem Gerät nicht verfügbar – es werden Einzelbilder übertragen."})";

struct VideoSession {
  fs::path dir;
  std::shared_ptr<platform::SimDesktop> desk = std::make_shared<platform::SimDesktop>(platform::Options{});
  std::unique_ptr<client::agent> a;
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;
  std::jthread t;

  // The crash guard's markers go to dir unless configure says otherwise.
  explicit VideoSession(std::function<void(client::session&)> prepare = nullptr,
                        std::function<void(client::Options&)> configure = nullptr) {
    char tmpl[] = "/tmp/video-session-XXXXXX";
    dir = mkdtemp(tmpl);
    desk->SetMonitors({protocol::Monitor{0, 0, 0, 320, 240, true, "SIM1"}});
    client::Options o;
    o.Mode = "quicksupport";
    o.Version = "7.7";
    o.Desktop = desk;
    o.VideoGuardDir = dir.string();
    if (configure) configure(o);
    a = std::make_unique<client::agent>(o);
    protocol::Control req;
    req.SessionID = "v1";
    s = std::make_unique<client::session>(*a, ws, req, 90);
    if (prepare) prepare(*s);
  }
  void start() {
    t = std::jthread([this] { s->run(base::Context::Background()); });
  }
  ~VideoSession() {
    ws->Push(R"({"t":"bye"})");
    if (t.joinable()) t.join();
    fs::remove_all(dir);
  }
  // Acknowledges every frame sent so far, so the loop keeps sending.
  void ackAll() { ws->Push(R"({"t":"fa","seq":)" + std::to_string(s->sentSeq.load()) + "}"); }
  std::vector<std::string> binaries(uint8_t type) {
    std::vector<std::string> b;
    for (auto& m : ws->Written())
      if (m.binary && !m.data.empty() && uint8_t(m.data[0]) == type) b.push_back(m.data);
    return b;
  }
  bool waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; i++) {
      if (cond()) return true;
      ackAll();
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  boost::json::object hello() { return boost::json::parse(ws->WrittenTexts().at(0)).as_object(); }
};

TEST(VideoSession, StandInStreamThenBackToTiles) {
  VideoSession v;
  v.start();
  ASSERT_TRUE(v.ws->WaitWritten([](auto& out) { return !out.empty(); }));
  EXPECT_EQ(v.hello()["caps"].as_object()["h264"], true);
  v.ws->Push(R"({"t":"codec","codec":"h264"})");
  ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kVideoFragment).size() >= 5; }));
  auto texts = v.ws->WrittenTexts();
  // 2 × 320 × 240 is below the floor: 800 kbit/s.
  EXPECT_THAT(texts, ::testing::Contains(R"({"t":"stream","q":90,"fps":30,"codec":"h264","kbps":800,"w":320,"h":240})"));
  // After the switch, the first fragment is a whole key frame with SPS and PPS in front.
  auto frags = v.binaries(protocol::kVideoFragment);
  const std::string& first = frags[0];
  EXPECT_EQ(uint8_t(first[1]), protocol::kVideoKeyFrame | protocol::kVideoLastFragment);
  EXPECT_EQ(first.substr(6, 5), std::string("\0\0\0\1\x67", 5));
  // Sequence numbers go up by one per picture.
  uint32_t prev = 0;
  for (auto& f : frags) {
    uint32_t seq = (uint8_t(f[2]) << 24) | (uint8_t(f[3]) << 16) | (uint8_t(f[4]) << 8) | uint8_t(f[5]);
    if (prev) {
      EXPECT_EQ(seq, prev + 1);
    }
    prev = seq;
    EXPECT_EQ(uint8_t(f[1]) & protocol::kVideoLastFragment, protocol::kVideoLastFragment);  // small pictures: one piece
  }
  // Back to tiles: frame ends again and a tiles stream.
  size_t ends = v.binaries(protocol::kFrameEnd).size();
  v.ws->Push(R"({"t":"codec","codec":"tiles"})");
  ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kFrameEnd).size() >= ends + 3; }));
  auto after = v.ws->WrittenTexts();
  auto lastStream = std::find_if(after.rbegin(), after.rend(), [](auto& t) { return t.find(R"("t":"stream")") != std::string::npos; });
  ASSERT_NE(lastStream, after.rend());
  EXPECT_EQ(*lastStream, R"({"t":"stream","q":90,"fps":30,"codec":"tiles"})");
}

TEST(VideoSession, StaticScreenSettlesThenSendsNothing) {
  VideoSession v;
  platform::Image still{320, 240, 320 * 4, std::vector<uint8_t>(320 * 240 * 4, 0x80)};
  v.desk->SetPicture(0, still);
  v.start();
  v.ws->Push(R"({"t":"codec","codec":"h264"})");
  ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kVideoFragment).size() >= 9; }));
  // Ten capture intervals more, acknowledged: nothing new.
  for (int i = 0; i < 30; i++) {
    v.ackAll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(v.binaries(protocol::kVideoFragment).size(), 9u);
  // A refresh request brings one key frame.
  v.ws->Push(R"({"t":"quality","q":90,"d":true})");
  ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kVideoFragment).size() >= 10; }));
  EXPECT_EQ(uint8_t(v.binaries(protocol::kVideoFragment)[9][1]) & protocol::kVideoKeyFrame, protocol::kVideoKeyFrame);
}

// An encoder that fails at its first picture, with an error other than a restart.
class failingEncoder : public platform::VideoEncoder {
 public:
  base::Status Close() override { return {}; }
  base::Result<std::vector<uint8_t>> Encode(std::span<const uint8_t>, bool, std::chrono::nanoseconds) override {
    return base::Fail("ProcessInput: HRESULT 0x80004005");
  }
  std::vector<uint8_t> Header() override { return {}; }
  base::Status SetBitrate(int64_t) override { return {}; }
};

TEST(VideoSession, FailingEncoderFallsBackToTiles) {
  struct Case {
    const char* name;
    client::encoderMaker make;
  };
  const Case cases[] = {
      {"creation fails",
       [](int, int, int, int64_t) -> base::Result<platform::VideoEncoderPtr> {
         return base::Fail("CoCreateInstance(H264 encoder): HRESULT 0x80040154");
       }},
      {"encoding fails",
       [](int, int, int, int64_t) -> base::Result<platform::VideoEncoderPtr> {
         return platform::VideoEncoderPtr(std::make_unique<failingEncoder>());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSession v([&](client::session& s) { s.makeEncoder = c.make; });
    v.start();
    v.ws->Push(R"({"t":"codec","codec":"h264"})");
    ASSERT_TRUE(v.waitFor([&] { return ::testing::Matches(::testing::Contains(kVideoInfo))(v.ws->WrittenTexts()); }));
    EXPECT_FALSE(v.s->videoWanted);
    size_t ends = v.binaries(protocol::kFrameEnd).size();
    ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kFrameEnd).size() >= ends + 2; }));
    EXPECT_TRUE(v.binaries(protocol::kVideoFragment).empty());
    auto texts = v.ws->WrittenTexts();
    auto info = std::find(texts.begin(), texts.end(), kVideoInfo);
    ASSERT_NE(info + 1, texts.end());
    EXPECT_EQ(*(info + 1), R"({"t":"stream","q":90,"fps":30,"codec":"tiles"})");
    // The guard was disarmed with the encoder: no marker is left.
    EXPECT_TRUE(fs::is_empty(v.dir));
  }
}

TEST(VideoSession, OffSwitchMeansNoVideo) {
  VideoSession v;
  std::ofstream(v.dir / "ambervolta-h264-7.7.off") << "native video encoder crashed\n";
  v.start();
  ASSERT_TRUE(v.ws->WaitWritten([](auto& out) { return !out.empty(); }));
  EXPECT_EQ(v.hello()["caps"].as_object()["h264"], false);
  v.ws->Push(R"({"t":"codec","codec":"h264"})");
  ASSERT_TRUE(v.waitFor([&] {
    return ::testing::Matches(::testing::Contains(R"({"t":"stream","codec":"tiles"})"))(v.ws->WrittenTexts());
  }));
  EXPECT_FALSE(v.s->videoWanted);
  size_t ends = v.binaries(protocol::kFrameEnd).size();
  ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kFrameEnd).size() >= ends + 2; }));
  EXPECT_TRUE(v.binaries(protocol::kVideoFragment).empty());
}

// The host's helper runs as LocalSystem with the user's environment: its
// markers belong in the folder the wiring gives, never in the temporary
// folder, which is the user's; without a folder there is no video.
TEST(VideoSession, HostKeepsMarkersOutOfTheTemporaryFolder) {
  struct Case {
    const char* name;
    bool folder;
  };
  const Case cases[] = {{"with a guard folder", true}, {"without a guard folder", false}};
  const fs::path tempMarker =
      fs::path(platform::TempDir()) / ("ambervolta-h264-7.7-" + std::to_string(::getpid()) + ".run");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSession v(nullptr, [&](client::Options& o) {
      o.Mode = "host";
      if (!c.folder) o.VideoGuardDir.clear();
    });
    v.start();
    ASSERT_TRUE(v.ws->WaitWritten([](auto& out) { return !out.empty(); }));
    EXPECT_EQ(v.hello()["caps"].as_object()["h264"], c.folder);
    v.ws->Push(R"({"t":"codec","codec":"h264"})");
    if (c.folder) {
      // A young encoder: its run marker is in the guard folder.
      ASSERT_TRUE(v.waitFor([&] { return v.binaries(protocol::kVideoFragment).size() >= 3; }));
      EXPECT_TRUE(fs::exists(v.dir / tempMarker.filename()));
    } else {
      ASSERT_TRUE(v.waitFor([&] {
        return ::testing::Matches(::testing::Contains(R"({"t":"stream","codec":"tiles"})"))(v.ws->WrittenTexts());
      }));
      EXPECT_FALSE(v.s->videoWanted);
      EXPECT_TRUE(v.binaries(protocol::kVideoFragment).empty());
    }
    EXPECT_FALSE(fs::exists(tempMarker));
  }
}

}  // namespace
