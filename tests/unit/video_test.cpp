// The video pipe: NAL scanning, fragments, settle pictures, key frames and
// headers, bit rate steps, restarts, and the crash guard's marker files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/video.h"
#include "protocol/frames.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

platform::Image picture(int w, int h, uint8_t shade) {
  platform::Image img{w, h, w * 4, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.Pix.size(); i++) img.Pix[i] = uint8_t(shade + (i / 4 % w) * 3 + (i / 4 / w));
  return img;
}

// NAL unit types in order of appearance.
std::vector<int> nalTypes(const Bytes& d) {
  std::vector<int> t;
  for (size_t i = 0; i + 3 < d.size(); i++)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) t.push_back(d[i + 3] & 0x1F);
  return t;
}

TEST(VideoNALs, ScanFindsIDRAndSPS) {
  struct Case {
    const char* name;
    Bytes data;
    bool idr, sps;
  };
  const Case cases[] = {
      {"empty", {}, false, false},
      {"four-byte start codes", {0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 1}, true, true},
      {"non-IDR slice", {0, 0, 1, 0x41, 0x9A}, false, false},
      {"IDR without SPS", {0, 0, 1, 0x25, 0xB8}, true, false},
      {"start code ends the data", {0, 0, 1, 0x41, 0, 0, 1}, false, false},
      {"no start code", {0x65, 0x67, 0, 1, 0x65}, false, false},
      {"nri bits ignored", {0, 0, 1, 0x07, 0, 0, 1, 0x45}, true, true},
  };
  for (const auto& c : cases) {
    auto f = client::scanNALs(c.data);
    EXPECT_EQ(f.idr, c.idr) << c.name;
    EXPECT_EQ(f.sps, c.sps) << c.name;
  }
}

TEST(VideoFragments, PiecesFlagsAndOrder) {
  struct Case {
    size_t size;
    bool key;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {150000, true, {61434, 61434, 27132}},
      {61434, false, {61434}},
      {61435, false, {61434, 1}},
      {0, true, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    client::videoFrame f{Bytes(c.size), c.key};
    for (size_t i = 0; i < c.size; i++) f.data[i] = uint8_t(i * 7);
    auto msgs = client::videoFragments(0x01020304, f);
    ASSERT_EQ(msgs.size(), c.pieces.size());
    std::string joined;
    for (size_t k = 0; k < msgs.size(); k++) {
      const auto& m = msgs[k];
      ASSERT_EQ(m.size(), 6 + c.pieces[k]);
      EXPECT_EQ(uint8_t(m[0]), protocol::kVideoFragment);
      EXPECT_EQ(uint8_t(m[1]), (c.key ? 1 : 0) + (k + 1 == msgs.size() ? 2 : 0));
      EXPECT_EQ(m.substr(2, 4), std::string("\x01\x02\x03\x04"));
      joined += m.substr(6);
    }
    EXPECT_EQ(joined, std::string(f.data.begin(), f.data.end()));
  }
}

// An encoder that records what it is asked and answers from a script.
struct Script {
  std::vector<std::string> calls;
  int made = 0;
  std::vector<std::pair<int, int>> sizes;
  bool failMake = false;
  int restartsLeft = 0;         // Encode answers "must be restarted" this often
  Bytes output = {0, 0, 1, 0x41, 0x9A};  // a non-IDR slice
  Bytes header = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
};

class scriptedEncoder : public platform::VideoEncoder {
 public:
  explicit scriptedEncoder(Script& s) : s_(s) {}
  base::Status Close() override {
    s_.calls.push_back("close");
    return {};
  }
  base::Result<Bytes> Encode(std::span<const uint8_t>, bool key, std::chrono::nanoseconds) override {
    s_.calls.push_back(key ? "encode key" : "encode");
    if (s_.restartsLeft > 0) {
      s_.restartsLeft--;
      return base::Fail(platform::ErrVideoRestart);
    }
    return s_.output;
  }
  Bytes Header() override { return s_.header; }
  base::Status SetBitrate(int64_t b) override {
    s_.calls.push_back("bitrate " + std::to_string(b));
    return {};
  }

 private:
  Script& s_;
};

client::encoderMaker maker(Script& s) {
  return [&s](int w, int h, int, int64_t) -> base::Result<platform::VideoEncoderPtr> {
    s.calls.push_back("make");
    s.sizes.emplace_back(w, h);
    if (s.failMake) return base::Fail("h264: no encoder here");
    s.made++;
    return platform::VideoEncoderPtr(std::make_unique<scriptedEncoder>(s));
  };
}

TEST(VideoPipe, SettlePicturesThenSilenceAndKeyOnRequest) {
  Script s;
  client::videoPipe pipe(client::videoGuard{}, maker(s));
  auto still = picture(96, 64, 10);
  int outputs = 0;
  for (int i = 0; i < 20; i++) {
    auto r = pipe.encode(still, 1000000);
    ASSERT_TRUE(r);
    if (*r) outputs++;
  }
  EXPECT_EQ(outputs, 1 + 8);  // the picture itself and eight settle pictures
  EXPECT_EQ(s.calls.front(), "make");
  EXPECT_EQ(s.calls[1], "encode");  // a fresh encoder is not forced to a key frame
  // A key-frame request encodes the unchanged picture once more, forced.
  pipe.requestKey();
  auto r = pipe.encode(still, 1000000);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(s.calls.back(), "encode key");
  EXPECT_FALSE(*pipe.encode(still, 1000000));
  // A change starts eight settle pictures again.
  auto moved = picture(96, 64, 11);
  outputs = 0;
  for (int i = 0; i < 12; i++) outputs += pipe.encode(i == 0 ? moved : moved, 1000000).value().has_value();
  EXPECT_EQ(outputs, 9);
  EXPECT_EQ(s.made, 1);
}

TEST(VideoPipe, HeaderInFrontOfKeyFramesWithoutSPS) {
  struct Case {
    const char* name;
    Bytes output;
    Bytes want;
    bool key;
  };
  const Bytes hdr = Script{}.header;
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes idr = {0, 0, 1, 0x65, 0x88};
  const Bytes withSPS = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0x88};
  const Case cases[] = {
      {"IDR alone", idr, cat(hdr, idr), true},
      {"IDR with SPS", withSPS, withSPS, true},
      {"P slice", {0, 0, 1, 0x41, 7}, {0, 0, 1, 0x41, 7}, false},
  };
  for (const auto& c : cases) {
    Script s;
    s.output = c.output;
    client::videoPipe pipe(client::videoGuard{}, maker(s));
    auto r = pipe.encode(picture(64, 64, 0), 1000000);
    ASSERT_TRUE(r && *r) << c.name;
    EXPECT_EQ((*r)->data, c.want) << c.name;
    EXPECT_EQ((*r)->key, c.key) << c.name;
  }
  // Nothing from the encoder: nothing to send.
  Script s;
  s.output = {};
  client::videoPipe pipe(client::videoGuard{}, maker(s));
  auto r = pipe.encode(picture(64, 64, 0), 1000000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(VideoPipe, BitRateMovesOnlyByMoreThanASeventh) {
  Script s;
  client::videoPipe pipe(client::videoGuard{}, maker(s));
  uint8_t shade = 0;
  auto step = [&](int64_t b) {
    s.calls.clear();
    ASSERT_TRUE(pipe.encode(picture(64, 64, shade++), b));
  };
  step(4147200);
  step(4700000);  // 552,800 ≤ 4,147,200 / 7
  EXPECT_EQ(s.calls, std::vector<std::string>{"encode"});
  step(3600000);  // 547,200 down: still within
  EXPECT_EQ(s.calls, std::vector<std::string>{"encode"});
  step(4800000);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"bitrate 4800000", "encode"}));
  step(4147200);  // 652,800 ≤ 4,800,000 / 7 = 685,714
  EXPECT_EQ(s.calls, std::vector<std::string>{"encode"});
}

TEST(VideoPipe, SizeChangesAndRestarts) {
  struct Case {
    const char* name;
    int restarts;
    bool ok;
    int made;
  };
  const Case cases[] = {{"no restart", 0, true, 1}, {"three restarts", 3, true, 4}, {"four restarts", 4, false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.restartsLeft = c.restarts;
    client::videoPipe pipe(client::videoGuard{}, maker(s));
    auto r = pipe.encode(picture(64, 64, 0), 1000000);
    EXPECT_EQ(bool(r), c.ok);
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), platform::ErrVideoRestart));
    }
    EXPECT_EQ(s.made, c.made);
  }
  // A new size makes a new encoder for the even-sized frame.
  Script s;
  client::videoPipe pipe(client::videoGuard{}, maker(s));
  ASSERT_TRUE(pipe.encode(picture(64, 64, 0), 1000000));
  ASSERT_TRUE(pipe.encode(picture(81, 67, 0), 1000000));
  EXPECT_EQ(s.sizes, (std::vector<std::pair<int, int>>{{64, 64}, {80, 66}}));
  EXPECT_EQ(s.calls[2], "close");
  // Too small, and an encoder that cannot be made.
  EXPECT_EQ(pipe.encode(picture(1, 500, 0), 1000000).error().message(), "screen too small for video");
  s.failMake = true;
  EXPECT_EQ(pipe.encode(picture(64, 64, 0), 1000000).error().message(), "h264: no encoder here");
}

// The real stand-in encoder.
TEST(VideoPipe, StandInStreamStartsWithParameterSetsAndAKeyFrame) {
  client::videoPipe pipe(client::videoGuard{});
  auto r = pipe.encode(picture(320, 240, 0), 800000);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->key);
  auto types = nalTypes((*r)->data);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], 7);
  EXPECT_EQ(types[1], 8);
  EXPECT_EQ(types.back(), 5);
  // The next change is a P slice; a requested key frame carries SPS and PPS again.
  r = pipe.encode(picture(320, 240, 40), 800000);
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->key);
  pipe.requestKey();
  r = pipe.encode(picture(320, 240, 40), 800000);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->key);
  EXPECT_EQ(nalTypes((*r)->data).front(), 7);
}

struct TempDir {
  fs::path p;
  TempDir() {
    char tmpl[] = "/tmp/video-guard-XXXXXX";
    p = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(p); }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(p)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

// A process id that certainly ran and ended.
int64_t deadPID() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(VideoGuard, MarkerLivesUntilTheEncoderIsProven) {
  TempDir d;
  const std::string run = "ambervolta-h264-9.9-" + std::to_string(getpid()) + ".run";
  Script s;
  {
    client::videoPipe pipe(client::videoGuard(d.p.string(), "9.9"), maker(s));
    client::videoPipe other(client::videoGuard(d.p.string(), "9.9"), maker(s));
    ASSERT_TRUE(pipe.encode(picture(64, 64, 0), 1000000));
    EXPECT_EQ(d.names(), std::vector<std::string>{run});
    EXPECT_EQ(fs::file_size(d.p / run), 0u);
    ASSERT_TRUE(other.encode(picture(64, 64, 0), 1000000));
    // 60 non-empty pictures prove the first encoder; the second still holds the marker.
    for (int i = 1; i < 60; i++) ASSERT_TRUE(pipe.encode(picture(64, 64, uint8_t(i)), 1000000));
    EXPECT_EQ(d.names(), std::vector<std::string>{run});
    other.close();
    EXPECT_TRUE(d.names().empty());
    // Closing a young encoder deletes the marker too.
    ASSERT_TRUE(other.encode(picture(64, 64, 0), 1000000));
    EXPECT_EQ(d.names(), std::vector<std::string>{run});
  }
  EXPECT_TRUE(d.names().empty());
  // Disarming twice counts once.
  client::videoGuard g(d.p.string(), "9.9");
  auto a = g.arm(), b = g.arm();
  a();
  a();
  EXPECT_EQ(d.names(), std::vector<std::string>{run});
  b();
  EXPECT_TRUE(d.names().empty());
}

TEST(VideoGuard, MarkerOfADeadProcessTurnsVideoOffForGood) {
  TempDir d;
  client::videoGuard g(d.p.string(), "9.9");
  auto touch = [&](const std::string& name) { std::ofstream(d.p / name).put('\n'); };
  // Ignored: our own id, a non-numeric one, another version, a running process.
  touch("ambervolta-h264-9.9-" + std::to_string(getpid()) + ".run");
  touch("ambervolta-h264-9.9-abc.run");
  touch("ambervolta-h264-9.8-" + std::to_string(deadPID()) + ".run");
  touch("ambervolta-h264-9.9-1.run");  // init runs
  EXPECT_TRUE(g.usable());
  EXPECT_EQ(d.names().size(), 4u);

  const std::string stale = "ambervolta-h264-9.9-" + std::to_string(deadPID()) + ".run";
  touch(stale);
  EXPECT_FALSE(g.usable());
  EXPECT_FALSE(fs::exists(d.p / stale));
  std::ifstream off(d.p / "ambervolta-h264-9.9.off");
  std::string text((std::istreambuf_iterator<char>(off)), {});
  EXPECT_EQ(text, "native video encoder crashed\n");
  EXPECT_EQ(fs::status(d.p / "ambervolta-h264-9.9.off").permissions(), fs::perms(0644));
  EXPECT_FALSE(g.usable());  // the off switch answers at once from now on
  EXPECT_TRUE(client::videoGuard(d.p.string(), "10.0").usable());
  EXPECT_TRUE(client::videoGuard().usable());
}

TEST(VideoGuard, ProcessThatCrashesWithAnArmedEncoderLeavesItsMarker) {
  TempDir d;
  pid_t pid = fork();
  if (pid == 0) {
    // The child arms an encoder and dies before it is proven.
    client::videoPipe pipe(client::videoGuard(d.p.string(), "9.9"));
    auto r = pipe.encode(picture(128, 128, 0), 800000);
    if (!r) _exit(3);
    abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(d.names(), std::vector<std::string>{"ambervolta-h264-9.9-" + std::to_string(pid) + ".run"});
  EXPECT_FALSE(client::videoGuard(d.p.string(), "9.9").usable());
  EXPECT_EQ(d.names(), std::vector<std::string>{"ambervolta-h264-9.9.off"});
}

}  // namespace

namespace {

// The answers the system gives for one process id, and what was asked.
struct FakeProcessCalls : client::processCalls {
  intptr_t handle = 0;  // 0: OpenProcess fails with openErr
  uint32_t openErr = 0;
  bool exitOK = true;
  uint32_t exitCode = 0;
  std::vector<intptr_t> closed;

  intptr_t OpenProcess(uint32_t, uint32_t& err) override {
    err = handle ? 0 : openErr;
    return handle;
  }
  bool GetExitCodeProcess(intptr_t, uint32_t& code) override {
    code = exitCode;
    return exitOK;
  }
  void CloseHandle(intptr_t h) override { closed.push_back(h); }
};

TEST(VideoGuard, ProcessAliveFromTheSystemsAnswers) {
  constexpr uint32_t kInvalidParameter = 87;  // no process with this id
  struct Case {
    const char* name;
    int64_t pid;
    intptr_t handle;
    uint32_t openErr;
    bool exitOK;
    uint32_t exitCode;
    bool alive;
  };
  const Case cases[] = {
      {"running", 1234, 40, 0, true, client::kStillActive, true},
      {"ended with an exit code", 1234, 40, 0, true, 0, false},
      {"exit code unknown", 1234, 40, 0, false, 0, true},
      {"gone", 1234, 0, kInvalidParameter, true, 0, false},
      {"exists, but may not be opened", 1234, 0, client::kErrorAccessDenied, true, 0, true},
      {"id zero", 0, 40, 0, true, client::kStillActive, false},
      {"id beyond 32 bits", 0x100000000LL, 40, 0, true, client::kStillActive, false},
  };
  for (const auto& c : cases) {
    FakeProcessCalls sys;
    sys.handle = c.handle;
    sys.openErr = c.openErr;
    sys.exitOK = c.exitOK;
    sys.exitCode = c.exitCode;
    EXPECT_EQ(client::processAliveThrough(sys, c.pid), c.alive) << c.name;
    // An opened handle is closed again, whatever the answer.
    const bool opened = c.handle != 0 && c.pid > 0 && c.pid <= 0xFFFFFFFFLL;
    EXPECT_EQ(sys.closed, opened ? std::vector<intptr_t>{c.handle} : std::vector<intptr_t>{}) << c.name;
  }
}

}  // namespace
