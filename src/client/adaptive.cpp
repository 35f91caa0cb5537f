#include "client/adaptive.h"

#include <algorithm>

namespace client {

namespace {

using namespace std::chrono_literals;

struct Level {
  int quality;
  std::chrono::milliseconds interval;
  double bitrateFactor;
};

constexpr Level kLevels[7] = {
    {95, 33ms, 1.0}, {95, 50ms, 0.8}, {90, 80ms, 0.6}, {86, 125ms, 0.45},
    {78, 250ms, 0.3}, {70, 500ms, 0.2}, {65, 1000ms, 0.12},
};

double seconds(Adaptive::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void Adaptive::Observe(int64_t bytes, Duration elapsed) {
  if (elapsed <= Duration::zero() || bytes <= 0) return;
  if (bytes >= 16384) {
    double sample = static_cast<double>(bytes) / seconds(elapsed);
    rate_ = (rate_ == 0 || rate_ > sample) ? sample : 0.7 * rate_ + 0.3 * sample;
  }
  Duration threshold = std::max<Duration>(2 * kLevels[level_].interval, 350ms);
  if (elapsed >= threshold && level_ < 6) {
    fast_ = 0;
    if (++slow_ == 3) {
      level_++;
      slow_ = 0;
    }
  } else if (elapsed < threshold / 2 && level_ > 0) {
    slow_ = 0;
    if (++fast_ == 8) {
      level_--;
      fast_ = 0;
    }
  } else {
    slow_ = 0;
    fast_ = 0;
  }
}

Adaptive::Levels Adaptive::Settings() const { return {kLevels[level_].quality, kLevels[level_].interval}; }

int64_t Adaptive::Window() const {
  if (rate_ == 0) return 524288;
  return static_cast<int64_t>(std::clamp(rate_ / 4, 131072.0, 2097152.0));
}

Adaptive::Duration Adaptive::Timeout(int64_t bytes) const {
  if (rate_ == 0) return 120s;
  double s = std::clamp(3.0 * static_cast<double>(bytes) / rate_, 30.0, 120.0);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

int64_t videoBaseBitrate(int64_t width, int64_t height) {
  return std::clamp<int64_t>(2 * width * height, 800000, 10000000);
}

int64_t Adaptive::VideoBitrate(int64_t width, int64_t height, int64_t quality) const {
  return static_cast<int64_t>(static_cast<double>(videoBaseBitrate(width, height)) *
                              kLevels[level_].bitrateFactor * static_cast<double>(quality) / 90.0);
}

}  // namespace client
