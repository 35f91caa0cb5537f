// The capture loop: pictures of the selected monitor, encoded as tiles or as
// H.264 video, sent as screen frames and paced by the viewer's
// acknowledgements.
#include <deque>

#include "client/adaptive.h"
#include "client/session.h"
#include "platform/desktop.h"
#include "platform/sys.h"
#include "protocol/frames.h"
#include "screen/encoder.h"

namespace client {

namespace {

using namespace std::chrono_literals;

struct inflightFrame {
  uint32_t seq;
  int64_t bytes;
  base::TimePoint sentAt;
};

// What the viewer was last told about the stream.
struct streamState {
  std::string codec;
  int quality = 0;
  base::Duration interval{};
  int64_t kbps = 0, width = 0, height = 0;
};

bool similar(const streamState& n, const streamState& last) {
  int64_t diff = n.kbps > last.kbps ? n.kbps - last.kbps : last.kbps - n.kbps;
  return n.codec == last.codec && n.quality == last.quality && n.interval == last.interval &&
         n.width == last.width && n.height == last.height && diff <= last.kbps / 4;
}

protocol::Msg streamMessage(const streamState& s) {
  protocol::Msg m;
  m.T = "stream";
  m.Codec = s.codec;
  m.Q = s.quality;
  m.Kbps = s.kbps;
  m.W = s.width;
  m.H = s.height;
  m.FPS = 1000000000LL / std::chrono::duration_cast<std::chrono::nanoseconds>(s.interval).count();
  return m;
}

}  // namespace

std::string session::videoGuardDir() const {
  if (!a.opts.VideoGuardDir.empty()) return a.opts.VideoGuardDir;
  // Never the user's temporary folder for the host's LocalSystem helper:
  // markers there would be the user's to aim or to fake.
  if (a.opts.Mode == "host") return "";
  return platform::TempDir();
}

bool session::videoOK() const {
  // Without a folder for its markers the guard could not protect the host.
  const std::string dir = videoGuardDir();
  return !dir.empty() && videoAvailable() && videoGuard(dir, a.opts.Version).usable();
}

base::Result<platform::LentImage> session::capture(int index) {
  auto& desk = a.opts.Desktop;
  if (!desk) return base::Fail("no desktop");
  if (auto* d = dynamic_cast<platform::DisplayCapturer*>(desk.get()))
    return d->CaptureDisplay(index, {showCursor.load(), showWall.load()});
  return desk->Capture(index);
}

void session::captureLoop() {
  screen::Encoder enc = screen::NewEncoder(screen::ClampQuality(quality.load()));
  const std::string guardDir = videoGuardDir();
  videoPipe video(guardDir.empty() ? videoGuard() : videoGuard(guardDir, a.opts.Version), makeEncoder);
  video.now = now;
  Adaptive adaptive;
  std::deque<inflightFrame> inflight;
  int64_t inflightBytes = 0;
  int failures = 0;
  streamState last;
  base::TimePoint due = now();

  auto resynchronize = [&] {
    enc.Reset();
    video.requestKey();
    video.resetConverter();
    inflight.clear();
    inflightBytes = 0;
  };

  while (!ctx.WaitFor(10ms)) {
    if (reset.exchange(false)) resynchronize();

    if (auto ack = newestAck()) {
      while (!inflight.empty() && inflight.front().seq <= ack->seq) {
        adaptive.Observe(inflight.front().bytes, ack->at - inflight.front().sentAt);
        inflightBytes -= inflight.front().bytes;
        inflight.pop_front();
      }
    }

    base::TimePoint t = now();
    if (!inflight.empty()) {
      auto age = t - inflight.front().sentAt;
      if (age >= adaptive.Timeout(inflight.front().bytes)) {
        a.logf("screen frame " + std::to_string(inflight.front().seq) + " acknowledgement timed out; resynchronizing");
        adaptive.Observe(inflight.front().bytes, age);
        resynchronize();
      }
    }

    if (inflight.size() >= 3 || inflightBytes >= adaptive.Window() || t < due) continue;

    int q = std::clamp(quality.load(), 10, 95);
    auto [limit, interval] = adaptive.Settings();
    due = t + interval;
    int effective = std::min(limit, q);
    enc.Quality = effective;

    int index;
    {
      std::lock_guard lock(monMu);
      index = static_cast<int>(monitor);
    }

    const bool wantVideo = videoWanted.load();
    base::Result<platform::LentImage> img = base::Fail("not captured");
    base::Result<std::vector<std::string>> msgs = std::vector<std::string>{};
    base::Result<std::optional<videoFrame>> picture = std::nullopt;
    streamState next{"tiles", effective, interval, 0, 0, 0};
    {
      std::lock_guard lock(a.captureMu);
      img = capture(index);  // lent: encoded before the lock is let go
      if (img && wantVideo) {
        const platform::Image& pic = **img;
        int64_t kbps = adaptive.VideoBitrate(pic.Width, pic.Height, q) / 1000;
        next = {"h264", effective, interval, kbps, pic.Width & ~1, pic.Height & ~1};
        picture = video.encode(pic, kbps * 1000);
      } else if (img) {
        msgs = enc.Encode(**img);
      }
    }
    if (!img) {
      if (++failures == 20) info("Bildschirmaufnahme derzeit nicht möglich (gesperrter Desktop?).");
      continue;
    }
    failures = 0;
    if (!picture) {
      a.logf("H.264 encoder failed, using image tiles: " + picture.error().message());
      videoWanted = false;
      video.close();
      enc.Reset();
      info("Videoübertragung ist auf diesem Gerät nicht verfügbar – es werden Einzelbilder übertragen.");
      last = {"tiles", effective, interval, 0, 0, 0};
      if (!sendJSON(streamMessage(last))) return;
      continue;
    }
    if (!msgs) {
      a.logf("encode screen frame: " + msgs.error().message());
      enc.Reset();
      continue;
    }

    if (!similar(next, last)) {
      if (!sendJSON(streamMessage(next))) return;
      last = next;
    }

    base::TimePoint sentAt = now();
    int64_t bytes = 0;
    uint32_t seq = 0;
    if (wantVideo) {
      if (!*picture) continue;
      seq = ++sentSeq;
      for (const auto& m : videoFragments(seq, **picture)) {
        if (!send(false, m)) return;
        bytes += static_cast<int64_t>(m.size());
      }
    } else {
      if (msgs->empty()) continue;
      seq = ++sentSeq;
      bytes = static_cast<int64_t>(protocol::kFrameEndSize);
      for (const auto& m : *msgs) {
        if (!send(false, m)) return;
        bytes += static_cast<int64_t>(m.size());
      }
      if (!send(false, protocol::EncodeFrameEnd(seq))) return;
    }
    inflight.push_back({seq, bytes, sentAt});
    inflightBytes += bytes;
  }
}

}  // namespace client
