#include "client/video.h"

#include <algorithm>

#include "protocol/frames.h"

namespace client {

nalFlags scanNALs(std::span<const uint8_t> d) {
  nalFlags f;
  for (size_t i = 0; i + 3 < d.size();) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
      i++;
      continue;
    }
    const uint8_t type = d[i + 3] & 0x1F;
    if (type == 5) f.idr = true;
    if (type == 7) f.sps = true;
    i += 3;
  }
  return f;
}

std::vector<std::string> videoFragments(uint32_t seq, const videoFrame& f) {
  std::vector<std::string> out;
  const size_t n = std::max<size_t>(1, (f.data.size() + protocol::kMaxVideoPiece - 1) / protocol::kMaxVideoPiece);
  const auto* base = reinterpret_cast<const char*>(f.data.data());
  for (size_t k = 0; k < n; k++) {
    const size_t at = k * protocol::kMaxVideoPiece;
    const size_t len = std::min(protocol::kMaxVideoPiece, f.data.size() - std::min(at, f.data.size()));
    uint8_t flags = (f.key ? protocol::kVideoKeyFrame : 0) | (k + 1 == n ? protocol::kVideoLastFragment : 0);
    // Pieces are never longer than the limit, so encoding cannot fail.
    out.push_back(*protocol::EncodeVideoFragment(flags, seq, std::string_view(base + at, len)));
  }
  return out;
}

videoPipe::videoPipe(videoGuard guard, encoderMaker make) : guard_(std::move(guard)), make_(std::move(make)) {}

videoPipe::~videoPipe() { close(); }

void videoPipe::disarm() {
  if (disarm_) {
    disarm_();
    disarm_ = nullptr;
  }
}

void videoPipe::close() {
  if (enc_) {
    enc_->Close();
    enc_.reset();
  }
  disarm();
  w_ = h_ = 0;
}

base::Result<std::optional<videoFrame>> videoPipe::encode(const platform::Image& pic, int64_t bitrate) {
  for (;;) {
    auto r = encodeOnce(pic, bitrate);
    if (r || !base::Is(r.error(), platform::ErrVideoRestart) || restarts_ >= kMaxRestarts) {
      if (!r) restarts_ = 0;
      return r;
    }
    restarts_++;
    close();
  }
}

base::Result<std::optional<videoFrame>> videoPipe::encodeOnce(const platform::Image& pic, int64_t b) {
  screen::NV12Frame f = conv_.Update(pic);
  if (f.Data.empty()) return base::Fail("screen too small for video");

  bool changed = f.Changed;
  if (!enc_ || f.Width != w_ || f.Height != h_) {
    close();
    if (guard_.hasDir()) disarm_ = guard_.arm();
    auto e = make_(f.Width, f.Height, 30, b);
    if (!e) {
      close();
      return base::Fail(e.error());
    }
    enc_ = std::move(*e);
    w_ = f.Width;
    h_ = f.Height;
    bitrate_ = b;
    started_ = now();
    needKey_ = false;
    fresh_ = true;
    encoded_ = 0;
    changed = true;
  }

  if (changed) {
    settle_ = kSettle;
  } else if (!needKey_ && settle_ == 0) {
    return std::nullopt;
  } else if (settle_ > 0) {
    settle_--;
  }

  const int64_t diff = b > bitrate_ ? b - bitrate_ : bitrate_ - b;
  if (diff > bitrate_ / 7) {
    if (enc_->SetBitrate(b)) bitrate_ = b;
  }

  const bool force = needKey_ && !fresh_;
  auto out = enc_->Encode(f.Data, force, now() - started_);
  if (!out) return base::Fail(out.error());

  needKey_ = false;
  fresh_ = false;
  restarts_ = 0;
  if (out->empty()) return std::nullopt;

  if (++encoded_ == kProven) disarm();

  nalFlags nal = scanNALs(*out);
  if (nal.idr && !nal.sps) {
    std::vector<uint8_t> header = enc_->Header();
    out->insert(out->begin(), header.begin(), header.end());
  }
  return videoFrame{std::move(*out), nal.idr};
}

}  // namespace client
