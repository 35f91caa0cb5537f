// The Linux stand-in encoder: Cisco's OpenH264 from Debian, so the video pipe,
// its fragments and a browser's decoder run end to end without Windows.
#include <wels/codec_api.h>

#include <cstring>
#include <mutex>

#include "platform/video_encoder.h"

namespace platform {

// Encode returns this when a key frame was asked for and the encoder refuses it. It is a sentinel
// of its own so that callers can tell it from the plain failures.
const base::Error ErrVideoRestart = base::Sentinel("video encoder must be restarted");

namespace {

// Holds one OpenH264 encoder for a fixed picture size. init must succeed before Encode or
// SetBitrate can work; after Close both fail, because enc_ is null again. Only the header has a
// lock, so Header may be called from another thread during Encode, while calls that use enc_ must
// not overlap.
class openh264Encoder final : public VideoEncoder {
 public:
  // I420 needs one full luma plane and two chroma planes of a quarter each: 1920x1080 gives
  // 2073600 * 3 / 2 = 3110400 bytes. The cast comes first so that the product is computed in
  // size_t.
  openh264Encoder(int w, int h) : w_(w), h_(h), i420_(static_cast<size_t>(w) * h * 3 / 2) {}
  ~openh264Encoder() override { Close(); }

  // Sets size, rate and bit rate twice, for the whole stream and for its single spatial layer, and
  // the two must agree. If a step fails after creation, enc_ stays set and the destructor releases
  // it.
  base::Status init(int fps, int64_t bps) {
    if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) return base::Fail("h264: create openh264 encoder");
    int quiet = WELS_LOG_QUIET;  // it would print its parameter notes on standard error
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    enc_->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = w_;
    p.iPicHeight = h_;
    p.iTargetBitrate = static_cast<int>(bps);
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = static_cast<float>(fps);
    // Rate control may not drop frames to meet the bit rate; it has to lower the quality instead.
    p.bEnableFrameSkip = false;
    // Counted in frames: at 30 frames a second a regular key frame comes every 120 seconds.
    // Viewers that need one sooner depend on forceKey.
    p.uiIntraPeriod = 3600;
    // Four slices on up to four threads.
    p.iMultipleThreadIdc = 4;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = w_;
    p.sSpatialLayers[0].iVideoHeight = h_;
    p.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
    p.sSpatialLayers[0].iSpatialBitrate = static_cast<int>(bps);
    p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 4;
    // The frames are BT.709 in limited range; say so, as the Windows encoder does.
    auto& vui = p.sSpatialLayers[0];
    vui.bVideoSignalTypePresent = true;
    vui.uiVideoFormat = VF_UNDEF;
    vui.bFullRange = false;
    vui.bColorDescriptionPresent = true;
    vui.uiColorPrimaries = CP_BT709;
    vui.uiTransferCharacteristics = TRC_BT709;
    vui.uiColorMatrix = CM_BT709;
    if (enc_->InitializeExt(&p) != 0) return base::Fail("h264: initialise openh264 encoder");
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return {};
  }

  base::Status Close() override {
    if (enc_) {
      // Setting the pointer to null afterwards makes a second Close harmless, which matters
      // because the destructor calls it again.
      enc_->Uninitialize();
      WelsDestroySVCEncoder(enc_);
      enc_ = nullptr;
    }
    return {};
  }

  base::Result<std::vector<uint8_t>> Encode(std::span<const uint8_t> frame, bool forceKey,
                                            std::chrono::nanoseconds sinceStart) override {
    if (!enc_) return base::Fail("h264: encoder unusable");
    const size_t luma = static_cast<size_t>(w_) * h_;
    // The copies below trust this size: luma bytes of Y, then luma / 2 bytes of interleaved
    // chroma.
    if (frame.size() != luma * 3 / 2) return base::Fail("h264: unexpected frame size");
    // OpenH264 takes planar chroma: split NV12's interleaved pairs.
    std::memcpy(i420_.data(), frame.data(), luma);
    uint8_t* u = i420_.data() + luma;
    uint8_t* v = u + luma / 4;
    const uint8_t* uv = frame.data() + luma;
    // Each pair holds U, then V: bytes 0 and 1 go to u[0] and v[0], bytes 2 and 3 to u[1] and
    // v[1]. A 64x64 frame has 4096 luma bytes and so 1024 pairs.
    for (size_t i = 0; i < luma / 4; i++) {
      u[i] = uv[2 * i];
      v[i] = uv[2 * i + 1];
    }
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = w_;
    pic.iPicHeight = h_;
    pic.iStride[0] = w_;
    // Rows are packed without padding, so a chroma row is half the width; this relies on the even
    // sizes that NewVideoEncoder demands.
    pic.iStride[1] = pic.iStride[2] = w_ / 2;
    pic.pData[0] = i420_.data();
    pic.pData[1] = u;
    pic.pData[2] = v;
    pic.uiTimeStamp = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    // Must come before EncodeFrame, as the request applies to the next frame encoded.
    if (forceKey && enc_->ForceIntraFrame(true) != 0) return base::Fail(ErrVideoRestart);
    SFrameBSInfo info{};
    if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess) return base::Fail("h264: openh264 encode failed");
    std::vector<uint8_t> out;
    // A skipped frame is a success with no bytes, so callers must accept an empty result.
    if (info.eFrameType == videoFrameTypeSkip) return out;
    for (int l = 0; l < info.iLayerNum; l++) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t n = 0;
      // A layer's NAL units lie back to back in pBsBuf and only their single lengths are given, so
      // the sum is the layer's size. Lengths of 10, 5 and 300 give n = 315.
      for (int k = 0; k < layer.iNalCount; k++) n += static_cast<size_t>(layer.pNalLengthInByte[k]);
      out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + n);
      // The parameter-set layer of a key frame is the sequence header.
      if (layer.uiLayerType == NON_VIDEO_CODING_LAYER) {
        std::lock_guard lock(headerMu_);
        // Only the first header is kept. The bytes also stay in the output, so a key frame can be
        // decoded without Header.
        if (header_.empty()) header_.assign(layer.pBsBuf, layer.pBsBuf + n);
      }
    }
    return out;
  }

  std::vector<uint8_t> Header() override {
    // Returns a copy under the lock; it is empty until the first parameter sets have been encoded.
    std::lock_guard lock(headerMu_);
    return header_;
  }

  base::Status SetBitrate(int64_t bps) override {
    if (!enc_) return base::Fail("h264: encoder unusable");
    SBitrateInfo b{SPATIAL_LAYER_ALL, static_cast<int>(bps)};
    if (enc_->SetOption(ENCODER_OPTION_BITRATE, &b) != 0) return base::Fail("h264: set bit rate");
    return {};
  }

 private:
  const int w_, h_;
  ISVCEncoder* enc_ = nullptr;
  std::vector<uint8_t> i420_;  // reused for every frame
  std::mutex headerMu_;
  std::vector<uint8_t> header_;
};

}  // namespace

bool VideoEncoderAvailable() { return true; }

base::Result<VideoEncoderPtr> NewVideoEncoder(int width, int height, int fps, int64_t bps) {
  // Odd sizes are refused because 4:2:0 chroma halves both dimensions. A bad frame rate ends here
  // too, with the same message about the size.
  if (width < 64 || height < 64 || width % 2 || height % 2 || fps <= 0)
    return base::Fail("h264: unsupported size " + std::to_string(width) + "x" + std::to_string(height));
  auto e = std::make_unique<openh264Encoder>(width, height);
  if (auto st = e->init(fps, bps); !st) return base::Fail(st.error());
  return VideoEncoderPtr(std::move(e));
}

}  // namespace platform
