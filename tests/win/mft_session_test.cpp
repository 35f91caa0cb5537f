// Sessions with video on the Wine desktop through the Media Foundation
// encoder and the test encoder transform, one case per way the transform can
// behave: what reaches the viewer, the fall-back to tiles with its "info"
// text, and that nothing hangs or crashes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "client/session.h"
#include "memory_websocket.h"
#include "mft_fixture.h"
#include "platform/desktop.h"
#include "protocol/frames.h"

namespace {

using namespace std::chrono_literals;

const char kVideoInfo[] =
    R"({"t":"info","text":"Videoübertragung ist auf diesem Gerät nicht verfügbar – es werden Einzelbilder übertragen."})";
const char kTilesStream[] = R"({"t":"stream","q":90,"fps":30,"codec":"tiles"})";

// One picture as the viewer puts it together from its fragments.
struct viewerFrame {
  bool key = false;
  std::string data;
};

std::vector<viewerFrame> framesOf(const std::vector<net::Message>& written) {
  std::vector<viewerFrame> frames;
  viewerFrame cur;
  for (const auto& m : written) {
    if (!m.binary || m.data.size() < 6 || uint8_t(m.data[0]) != protocol::kVideoFragment) continue;
    const uint8_t flags = uint8_t(m.data[1]);
    cur.key = (flags & protocol::kVideoKeyFrame) != 0;
    cur.data += m.data.substr(6);
    if (flags & protocol::kVideoLastFragment) {
      frames.push_back(std::move(cur));
      cur = {};
    }
  }
  return frames;
}

// The NAL unit types in order, as "7 8 5".
std::string nalTypes(const std::string& d) {
  std::string t;
  for (size_t i = 0; i + 4 < d.size(); i++)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
      t += (t.empty() ? "" : " ") + std::to_string(uint8_t(d[i + 4]) & 0x1F);
  return t;
}

int slices(const std::string& types) {
  int n = 0;
  for (size_t i = 0; i < types.size(); i++)
    if ((types[i] == '1' || types[i] == '5') && (i + 1 == types.size() || types[i + 1] == ' ')) n++;
  return n;
}

struct wineSession {
  std::string dir = mfttest::freshFolder("mft-session");
  std::unique_ptr<client::agent> a;
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;
  std::jthread t;

  std::string logPath = dir + "\\agent.log";

  explicit wineSession(platform::DesktopPtr desk) {
    client::Options o;
    o.Logger = base::openLog(logPath);
    o.Mode = "quicksupport";
    o.Version = "7.7";
    o.VideoGuardDir = dir;  // the guard's markers beside the log
    o.Desktop = std::move(desk);
    a = std::make_unique<client::agent>(o);
    protocol::Control req;
    req.SessionID = "wine-video";
    s = std::make_unique<client::session>(*a, ws, req, 90);
    t = std::jthread([this] { s->run(base::Context::Background()); });
  }
  ~wineSession() {
    ws->Push(R"({"t":"bye"})");
    if (t.joinable()) t.join();
    s.reset();
    a.reset();
    std::filesystem::remove_all(dir);
  }
  // The agent's log lines so far.
  std::vector<std::string> agentLog() { return mfttest::readCallLog(logPath); }
  void ackAll() { ws->Push(R"({"t":"fa","seq":)" + std::to_string(s->sentSeq.load()) + "}"); }
  // Acknowledging everything meanwhile, as a viewer does.
  bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (cond()) return true;
      ackAll();
      std::this_thread::sleep_for(50ms);
    }
    return cond();
  }
  std::vector<viewerFrame> frames() { return framesOf(ws->Written()); }
  // The number of frames once no more come (the Wine desktop stands still,
  // so only the settle pictures follow a change).
  size_t settled() {
    size_t n = frames().size();
    for (int quiet = 0; quiet < 10;) {
      ackAll();
      std::this_thread::sleep_for(100ms);
      const size_t now = frames().size();
      quiet = now == n ? quiet + 1 : 0;
      n = now;
    }
    return n;
  }
  bool saidInfo() {
    auto texts = ws->WrittenTexts();
    return std::find(texts.begin(), texts.end(), kVideoInfo) != texts.end();
  }
};

// Whether a line of the call log contains part.
bool logHas(const std::string& log, const std::string& part) {
  auto l = mfttest::readCallLog(log);
  return std::any_of(l.begin(), l.end(), [&](auto& x) { return x.find(part) != std::string::npos; });
}

TEST(MFTSessionWine, EachTransformBehaviour) {
  struct Case {
    const char* words;
    bool video;              // video reaches the viewer; otherwise tiles after "info"
    const char* call;        // a line of the call log that shows the case's road
    const char* reason;      // of the fall-back, in the agent's log
    int slicesPerFrame;      // pictures in one encoder call
    unsigned hangMs;
  };
  // MF_E_INVALIDMEDIATYPE: the transform refused a media type.
  const char* outRefused = "SetOutputType: HRESULT 0xC00D36B4";
  const Case cases[] = {
      {"", true, "ProcessMessage START_OF_STREAM", "", 1, 0},
      {"provides-samples", true, " provides-samples", "", 1, 0},
      {"out-refuse-colour", true, "SetOutputType profile=1 colour=0 size=1280x800 accepted", "", 1, 0},
      {"out-refuse-profile", true, "SetOutputType profile=0 colour=0 size=1280x800 accepted", "", 1, 0},
      {"in-refuse-colour", true, "SetInputType colour=0 accepted", "", 1, 0},
      {"no-codecapi", true, "ProcessMessage START_OF_STREAM", "", 1, 0},
      {"delay", true, "ProcessOutput need-more-input (holding)", "", 1, 0},
      {"stream-change", true, "GetOutputAvailableType", "", 1, 0},
      {"late-header", true, "ProcessMessage START_OF_STREAM", "", 1, 0},
      {"inline-header", true, "ProcessMessage START_OF_STREAM", "", 1, 0},
      {"endless", true, "ProcessMessage START_OF_STREAM", "", 8, 0},
      {"out-refuse-all", false, "SetOutputType profile=0 colour=0 size=1280x800 refused", outRefused, 1, 0},
      {"in-refuse-all", false, "SetInputType colour=0 refused", "SetInputType: HRESULT 0xC00D36B4", 1, 0},
      {"refuse-input", false, " not-accepting", "ProcessInput: HRESULT 0xC00D36B5", 1, 0},
      {"output-fails", false, "ProcessOutput failed", "ProcessOutput: HRESULT 0x80004005", 1, 0},
      {"stream-change-fails", false, "SetOutputType profile=0 colour=0 size=1280x800 refused", outRefused, 1, 0},
      {"hang-start", false, "hang start", "h264: encoder did not respond", 1, 17000},
      {"hang-encode", false, "hang encode", "h264: encoder did not respond", 1, 8000},
  };
  auto desk = platform::NewDesktop({});
  ASSERT_TRUE(desk) << desk.error().message();
  auto mons = (*desk)->Monitors();
  ASSERT_TRUE(mons && !mons->empty());
  const std::string log = mfttest::freshFolder("mft-session-log") + "\\calls.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("AV_TEST_MFT=") + c.words);
    mfttest::setBehaviour(c.words, log, c.hangMs);
    {
      wineSession v(*desk);
      const auto asked = std::chrono::steady_clock::now();
      v.ws->Push(R"({"t":"codec","codec":"h264"})");
      if (c.video) {
        ASSERT_TRUE(v.waitFor([&] { return v.frames().size() >= 3; })) << v.frames().size() << " frames";
        auto frames = v.frames();
        // The first picture is a key frame with its sequence header in front.
        EXPECT_TRUE(frames[0].key);
        EXPECT_EQ(nalTypes(frames[0].data).rfind("7 8 5", 0), 0u) << nalTypes(frames[0].data);
        for (const auto& f : frames) {
          const std::string types = nalTypes(f.data);
          EXPECT_EQ(f.key, types.find('5') != std::string::npos) << types;
          EXPECT_EQ(slices(types), c.slicesPerFrame) << types;
        }
        // A refresh request brings a new key frame.
        const size_t before = frames.size();
        v.ws->Push(R"({"t":"quality","q":90,"d":true})");
        ASSERT_TRUE(v.waitFor([&] {
          auto f = v.frames();
          return std::any_of(f.begin() + std::min(before, f.size()), f.end(), [](auto& x) { return x.key; });
        }));
        EXPECT_FALSE(v.saidInfo());
        EXPECT_TRUE(v.s->videoWanted);
      } else {
        ASSERT_TRUE(v.waitFor([&] { return v.saidInfo(); }, 40s));
        std::cout << c.words << ": tiles again "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
                  << " ms after the codec request\n";
        EXPECT_FALSE(v.s->videoWanted);
        auto texts = v.ws->WrittenTexts();
        auto info = std::find(texts.begin(), texts.end(), kVideoInfo);
        ASSERT_NE(info + 1, texts.end());
        EXPECT_EQ(*(info + 1), kTilesStream);
        // Tiles go on.
        auto ends = [&] {
          size_t n = 0;
          for (auto& m : v.ws->Written()) n += m.binary && !m.data.empty() && uint8_t(m.data[0]) == protocol::kFrameEnd;
          return n;
        };
        v.ws->Push(R"({"t":"quality","q":90,"d":true})");
        const size_t had = ends();
        EXPECT_TRUE(v.waitFor([&] { return ends() > had; }));
        EXPECT_TRUE(v.frames().empty());
        auto lines = v.agentLog();
        const std::string want = std::string("H.264 encoder failed, using image tiles: ");
        auto line = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(want) != std::string::npos; });
        ASSERT_NE(line, lines.end());
        EXPECT_THAT(*line, ::testing::HasSubstr(want + c.reason));
      }
      EXPECT_TRUE(logHas(log, c.call));
    }
    // The session has ended; a thread given up on ends once its call returns,
    // and releases the transform.
    for (int i = 0; i < 200 && !logHas(log, "Release last"); i++) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(logHas(log, "Release last"));
  }
}

// A forced key frame the transform refuses makes the pipe replace the
// encoder, and the new encoder's first picture is the key frame.
TEST(MFTSessionWine, RefusedKeyFrameRestartsTheEncoder) {
  auto desk = platform::NewDesktop({});
  ASSERT_TRUE(desk) << desk.error().message();
  const std::string log = mfttest::freshFolder("mft-session-key") + "\\calls.log";
  mfttest::setBehaviour("key-fail", log);
  wineSession v(*desk);
  v.ws->Push(R"({"t":"codec","codec":"h264"})");
  ASSERT_TRUE(v.waitFor([&] { return v.frames().size() >= 3; }));
  const size_t before = v.settled();
  v.ws->Push(R"({"t":"quality","q":90,"d":true})");
  ASSERT_TRUE(v.waitFor([&] { return v.frames().size() > before; }));
  auto frames = v.frames();
  EXPECT_TRUE(frames[before].key);
  EXPECT_EQ(nalTypes(frames[before].data), "7 8 5");
  EXPECT_FALSE(v.saidInfo());
  auto calls = mfttest::readCallLog(log);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetValue ForceKeyFrame ui4:1 refused"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ProcessMessage START_OF_STREAM"), 2);
}

}  // namespace
