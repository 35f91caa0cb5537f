// The H.264 encoder behind VideoEncoder on Windows: size checks, and either a
// real stream (where the Microsoft encoder is registered) or the failure of
// its creation that sends a session back to tiles (Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/video_encoder.h"

namespace {

TEST(MFTEncoder, RejectsSizesItCannotTake) {
  struct Case {
    int w, h, fps;
    const char* text;
  };
  const Case cases[] = {{1920, 1081, 30, "h264: unsupported size 1920x1081"},
                        {62, 62, 30, "h264: unsupported size 62x62"},
                        {640, 480, 0, "h264: unsupported size 640x480"}};
  for (const auto& c : cases) {
    auto e = platform::NewVideoEncoder(c.w, c.h, c.fps, 1000000);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.text);
  }
}

// Whether the class is registered decides both availability and creation.
TEST(MFTEncoder, AvailabilityMatchesTheRegistration) {
  HKEY key;
  const bool registered = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6CA50344-051A-4DED-9779-A43305165E35}", 0,
                                        KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
  if (registered) RegCloseKey(key);
  EXPECT_EQ(platform::VideoEncoderAvailable(), registered);
  if (!registered) {
    // The encoder thread starts COM and Media Foundation, fails to make the
    // transform and ends; the error names the step.
    auto e = platform::NewVideoEncoder(640, 480, 30, 1000000);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message().rfind("CoCreateInstance(H264 encoder): HRESULT 0x", 0), 0u) << e.error().message();
    return;
  }
  auto e = platform::NewVideoEncoder(640, 480, 30, 1000000);
  ASSERT_TRUE(e) << e.error().message();
  auto& enc = **e;
  std::vector<uint8_t> frame(640 * 480 * 3 / 2, 128);
  EXPECT_EQ(enc.Encode(std::span(frame).first(100), false, {}).error().message(), "h264: unexpected frame size");
  std::vector<uint8_t> all;
  for (int i = 0; i < 10; i++) {
    frame[i * 1000] ^= 0xFF;
    auto out = enc.Encode(frame, false, std::chrono::milliseconds(33 * i));
    ASSERT_TRUE(out) << out.error().message();
    all.insert(all.end(), out->begin(), out->end());
  }
  EXPECT_FALSE(all.empty());
  EXPECT_FALSE(enc.Header().empty());
  EXPECT_TRUE(enc.SetBitrate(1000000));  // unchanged: nothing to do
  EXPECT_TRUE(enc.Close());
  EXPECT_EQ(enc.Encode(frame, false, {}).error().message(), "h264: encoder unusable");
  EXPECT_TRUE(enc.Close());
}

}  // namespace
