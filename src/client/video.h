// The video pipe of a capture loop: pictures to NV12, an H.264 encoder of the
// right size, settle pictures after each change, a sequence header in front
// of every key frame; and the crash guard that turns video off for good once
// an encoder took the process down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "platform/image.h"
#include "platform/video_encoder.h"
#include "screen/nv12.h"

namespace client {

// One encoded picture: an Annex B access unit.
struct videoFrame {
  std::vector<uint8_t> data;
  bool key = false;  // it holds an IDR slice
};

struct nalFlags {
  bool idr = false;
  bool sps = false;
};
nalFlags scanNALs(std::span<const uint8_t> data);

// The video fragment messages of frame seq, in sending order; at least one.
std::vector<std::string> videoFragments(uint32_t seq, const videoFrame& f);

bool processAlive(int64_t pid);
int64_t currentProcessID();

// The Windows calls behind processAlive, one method each, so that the answer
// to every outcome can be tested without a real process.
class processCalls {
 public:
  virtual ~processCalls() = default;
  // A handle with query rights, or 0 with the error code in err.
  virtual intptr_t OpenProcess(uint32_t pid, uint32_t& err) = 0;
  virtual bool GetExitCodeProcess(intptr_t h, uint32_t& code) = 0;
  virtual void CloseHandle(intptr_t h) = 0;
};
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kStillActive = 259;
// A process that exists but may not be opened is alive: only a process that
// is gone, or has an exit code, counts as dead.
bool processAliveThrough(processCalls& sys, int64_t pid);

// Marker files in dir: a run marker per process while one of its encoders is
// young, and the version's off switch once a process died with one armed.
class videoGuard {
 public:
  videoGuard() = default;  // no folder: always usable, never armed
  videoGuard(std::string dir, std::string version) : dir_(std::move(dir)), version_(std::move(version)) {}

  bool usable() const;
  // Arms the guard for one encoder; the returned operation disarms it, once.
  std::function<void()> arm() const;
  bool hasDir() const { return !dir_.empty(); }

  std::string marker() const;   // this process's run marker
  std::string offFile() const;  // the version's off switch

 private:
  std::string dir_, version_;
};

// The factory of encoders; tests hand in their own.
using encoderMaker = std::function<base::Result<platform::VideoEncoderPtr>(int w, int h, int fps, int64_t bps)>;

class videoPipe {
 public:
  explicit videoPipe(videoGuard guard, encoderMaker make = platform::NewVideoEncoder);
  ~videoPipe();
  videoPipe(const videoPipe&) = delete;
  videoPipe& operator=(const videoPipe&) = delete;

  // One encoded picture, or nothing to send.
  base::Result<std::optional<videoFrame>> encode(const platform::Image& pic, int64_t bitrate);
  void requestKey() { needKey_ = true; }
  // The converter converts the next picture whole.
  void resetConverter() { conv_.Reset(); }
  void close();

  // The clock of the frame times; tests move it.
  std::function<base::TimePoint()> now = [] { return base::Clock::now(); };

  static constexpr int kSettle = 8;
  static constexpr int kProven = 60;
  static constexpr int kMaxRestarts = 3;

 private:
  base::Result<std::optional<videoFrame>> encodeOnce(const platform::Image& pic, int64_t bitrate);
  void disarm();

  videoGuard guard_;
  screen::Converter conv_;
  platform::VideoEncoderPtr enc_;
  int w_ = 0, h_ = 0;
  int64_t bitrate_ = 0;
  base::TimePoint started_{};
  std::function<void()> disarm_;
  int encoded_ = 0;
  bool needKey_ = false;
  bool fresh_ = false;
  int settle_ = 0;
  int restarts_ = 0;
  encoderMaker make_;
};

}  // namespace client
