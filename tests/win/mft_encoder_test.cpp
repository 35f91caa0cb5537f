// The Media Foundation encoder under Wine, on the test encoder transform
// registered as the Microsoft encoder's class: what the encoder asks of the
// transform and in which order, the media-type fallbacks, and hung calls.
#include <windows.h>
#include <mfapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "client/video.h"
#include "mft_fixture.h"
#include "platform/video_encoder.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The test encoder is registered for the whole program and removed at the end,
// so the later tests in the same prefix find Wine as it comes.
class registration : public ::testing::Environment {
 public:
  void SetUp() override {
    auto st = mfttest::registerTestEncoder();
    ASSERT_TRUE(st) << st.error().message();
  }
  void TearDown() override { (void)mfttest::unregisterTestEncoder(); }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new registration);

std::vector<uint8_t> nv12(int w, int h, int n) {
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
  for (size_t i = 0; i < f.size(); i++) f[i] = uint8_t(i * 7 + n * 31);
  return f;
}

// The log without the byte counts, which depend on the picture.
std::vector<std::string> calls(const std::string& log) {
  std::vector<std::string> out;
  for (auto l : mfttest::readCallLog(log)) {
    if (auto at = l.find(" bytes="); at != std::string::npos) l.erase(at);
    if (l.rfind("GetOutputStreamInfo", 0) == 0) l = "GetOutputStreamInfo";
    out.push_back(l);
  }
  return out;
}

std::string nalTypes(const std::vector<uint8_t>& d) {
  std::string t;
  for (size_t i = 0; i + 4 < d.size(); i++)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) t += std::to_string(d[i + 4] & 0x1F) + " ";
  return t;
}

// The class the agent creates, and the listing among the video encoders
// that tools which enumerate transforms look at.
TEST(MFTEncoderWine, AvailableOnceRegistered) {
  EXPECT_TRUE(platform::VideoEncoderAvailable());
  MFT_REGISTER_TYPE_INFO in = {MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_H264};
  CLSID* found = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(MFTEnum(MFT_CATEGORY_VIDEO_ENCODER, 0, &in, &out, nullptr, &found, &count), S_OK);
  const CLSID encoder = {0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};
  EXPECT_EQ(std::count(found, found + count, encoder), 1);
  CoTaskMemFree(found);
}

// Media types, codec settings, streaming messages, then per frame the input
// and the drain; a bit-rate change and a forced key frame on the way; the
// transform released at the close.
TEST(MFTEncoderWine, DrivesTheTransformInItsOrder) {
  const std::string log = mfttest::freshFolder("mft-order") + "\\calls.log";
  mfttest::setBehaviour("", log);
  auto e = platform::NewVideoEncoder(320, 240, 30, 1000000);
  ASSERT_TRUE(e) << e.error().message();
  auto& enc = **e;
  EXPECT_EQ(nalTypes(enc.Header()), "7 8 ");

  auto first = enc.Encode(nv12(320, 240, 0), false, 0ms);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(nalTypes(*first), "5 ");  // the header travels separately
  EXPECT_TRUE(enc.SetBitrate(2000000));
  EXPECT_TRUE(enc.SetBitrate(2000000));  // unchanged: no call
  auto second = enc.Encode(nv12(320, 240, 1), false, 33ms);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(nalTypes(*second), "1 ");
  auto third = enc.Encode(nv12(320, 240, 2), true, 66ms);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(nalTypes(*third), "5 ");
  auto wrong = nv12(320, 240, 3);
  wrong.resize(100);
  EXPECT_EQ(enc.Encode(wrong, false, 99ms).error().message(), "h264: unexpected frame size");
  EXPECT_TRUE(enc.Close());
  EXPECT_EQ(enc.Encode(nv12(320, 240, 4), false, 99ms).error().message(), "h264: encoder unusable");
  e->reset();

  EXPECT_THAT(calls(log), ElementsAre("SetOutputType profile=1 colour=1 size=320x240 accepted",
                                      "SetInputType colour=1 accepted",
                                      "SetValue RateControlMode ui4:0",
                                      "SetValue MeanBitRate ui4:1000000",
                                      "SetValue LowLatencyMode bool:true",
                                      "SetValue BPictureCount ui4:0",
                                      "SetValue GOPSize ui4:3600",
                                      "GetOutputStreamInfo",
                                      "ProcessMessage BEGIN_STREAMING low-latency=1",
                                      "ProcessMessage START_OF_STREAM",
                                      "ProcessInput time=0 accepted",
                                      "ProcessOutput time=0 key=1",
                                      "ProcessOutput need-more-input",
                                      "SetValue MeanBitRate ui4:2000000",
                                      "ProcessInput time=330000 accepted",
                                      "ProcessOutput time=330000 key=0",
                                      "ProcessOutput need-more-input",
                                      "SetValue ForceKeyFrame ui4:1",
                                      "ProcessInput time=660000 accepted",
                                      "ProcessOutput time=660000 key=1",
                                      "ProcessOutput need-more-input",
                                      "Release last"));
}

// Each refusal makes the encoder try the next, plainer media type; refusing
// them all is the error of the last try.
TEST(MFTEncoderWine, MediaTypeFallbacks) {
  struct Case {
    const char* words;
    std::vector<std::string> typeCalls;
    const char* error;  // of NewVideoEncoder; empty: made
  };
  const Case cases[] = {
      {"out-refuse-colour",
       {"SetOutputType profile=1 colour=1 size=320x240 refused", "SetOutputType profile=1 colour=0 size=320x240 accepted",
        "SetInputType colour=1 accepted"},
       ""},
      {"out-refuse-profile",
       {"SetOutputType profile=1 colour=1 size=320x240 refused", "SetOutputType profile=1 colour=0 size=320x240 refused",
        "SetOutputType profile=0 colour=0 size=320x240 accepted", "SetInputType colour=1 accepted"},
       ""},
      {"out-refuse-all",
       {"SetOutputType profile=1 colour=1 size=320x240 refused", "SetOutputType profile=1 colour=0 size=320x240 refused",
        "SetOutputType profile=0 colour=0 size=320x240 refused"},
       "SetOutputType: HRESULT 0xC00D36B4"},
      {"in-refuse-colour",
       {"SetOutputType profile=1 colour=1 size=320x240 accepted", "SetInputType colour=1 refused",
        "SetInputType colour=0 accepted"},
       ""},
      {"in-refuse-all",
       {"SetOutputType profile=1 colour=1 size=320x240 accepted", "SetInputType colour=1 refused",
        "SetInputType colour=0 refused"},
       "SetInputType: HRESULT 0xC00D36B4"},
  };
  const std::string log = mfttest::freshFolder("mft-types") + "\\calls.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    mfttest::setBehaviour(c.words, log);
    {
      auto e = platform::NewVideoEncoder(320, 240, 30, 1000000);
      if (*c.error) {
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message(), c.error);
      } else {
        ASSERT_TRUE(e) << e.error().message();
        auto out = (*e)->Encode(nv12(320, 240, 0), false, 0ms);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(nalTypes(*out), "5 ");
      }
    }
    std::vector<std::string> types;
    for (auto& l : calls(log))
      if (l.rfind("Set", 0) == 0 && l.find("Type ") != std::string::npos) types.push_back(l);
    EXPECT_EQ(types, c.typeCalls);
    // Made or not, the transform is released.
    EXPECT_THAT(calls(log), ::testing::Contains("Release last"));
  }
}

// A refused bit-rate change keeps the picture going at the old rate and is
// tried again with the next picture.
TEST(MFTEncoderWine, RefusedBitrateIsTriedAgain) {
  const std::string log = mfttest::freshFolder("mft-bitrate") + "\\calls.log";
  mfttest::setBehaviour("bitrate-fails", log);
  client::videoPipe pipe(client::videoGuard{}, platform::NewVideoEncoder);
  platform::Image pic{320, 240, 320 * 4, std::vector<uint8_t>(320 * 240 * 4, 0x80)};
  const int64_t rates[] = {1000000, 4000000, 4000000};
  for (int64_t b : rates) {
    pic.Pix[0] ^= 0xFF;  // a change, so every picture is encoded
    auto r = pipe.encode(pic, b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->has_value());
  }
  pipe.close();
  auto l = calls(log);
  EXPECT_EQ(std::count(l.begin(), l.end(), "SetValue MeanBitRate ui4:4000000 refused"), 2);
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](auto& x) { return x.rfind("ProcessOutput time=", 0) == 0; }), 3);
}

// Whether the call log holds line, waiting up to limit for it.
bool logHas(const std::string& log, const std::string& line, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    auto l = mfttest::readCallLog(log);
    if (std::find(l.begin(), l.end(), line) != l.end()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// A transform that hangs in a call with a time limit costs that limit once:
// the encoder is broken after it, the pipe's close waits for the hung thread
// at most the close limit and the encoder's end does not wait again. The
// thread given up on runs on when the call returns and releases the
// transform, with nothing freed under it.
TEST(MFTEncoderWine, HungTransformIsWaitedForOnce) {
  struct Case {
    const char* words;
    const char* firstError;   // of the first picture; empty: encoded
    const char* secondError;  // of a changed picture at four times the bit rate; empty: not tried
  };
  const Case cases[] = {
      {"hang-encode", "h264: encoder did not respond", ""},
      // The pipe ignores the failed bit-rate change; the broken encoder then
      // refuses the picture.
      {"hang-bitrate", "", "h264: encoder unusable"},
      {"hang-close", "", ""},
  };
  const std::string log = mfttest::freshFolder("mft-hang") + "\\calls.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string call = std::string(c.words).substr(5);
    mfttest::setBehaviour(c.words, log, 9000);
    client::videoPipe pipe(client::videoGuard{}, platform::NewVideoEncoder);
    platform::Image pic{320, 240, 320 * 4, std::vector<uint8_t>(320 * 240 * 4, 0x80)};
    auto first = pipe.encode(pic, 1000000);
    if (*c.firstError) {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().message(), c.firstError);
    } else {
      ASSERT_TRUE(first) << first.error().message();
    }
    if (*c.secondError) {
      std::fill(pic.Pix.begin(), pic.Pix.end(), 0x40);
      auto second = pipe.encode(pic, 4000000);
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().message(), c.secondError);
    }
    const auto start = std::chrono::steady_clock::now();
    pipe.close();
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << c.words << ": the pipe's close took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // The close limit is 2 s; waiting twice would take 4 s.
    EXPECT_LT(took, 3500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(logHas(log, "hang " + call, 0s));
    EXPECT_FALSE(logHas(log, "hang over " + call, 0s));  // the close did not wait for the call
    EXPECT_TRUE(logHas(log, "hang over " + call, 15s));
    EXPECT_TRUE(logHas(log, "Release last", 10s));
  }
}

}  // namespace
