// The adaptive controller of the capture loop: from acknowledged frames it
// estimates the link's throughput and moves between seven levels of capture
// interval, quality limit and video bit-rate factor.
#pragma once

#include <chrono>
#include <cstdint>

namespace client {

class Adaptive {
 public:
  using Duration = std::chrono::nanoseconds;

  // Learns from one acknowledged or timed-out frame of bytes that took elapsed.
  void Observe(int64_t bytes, Duration elapsed);

  struct Levels {
    int qualityLimit;
    Duration interval;
  };
  Levels Settings() const;
  // How many bytes may be in flight.
  int64_t Window() const;
  // How long a frame of that size may stay unacknowledged.
  Duration Timeout(int64_t bytes) const;
  // The video bit rate in bits per second.
  int64_t VideoBitrate(int64_t width, int64_t height, int64_t quality) const;

  int level() const { return level_; }
  double rate() const { return rate_; }

 private:
  int level_ = 0;
  double rate_ = 0;  // bytes per second; 0: unknown
  int slow_ = 0;
  int fast_ = 0;
};

// 2 × width × height bits per second, limited to 800,000…10,000,000.
int64_t videoBaseBitrate(int64_t width, int64_t height);

}  // namespace client
