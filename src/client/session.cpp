#include "client/session.h"

#include <thread>

#include "platform/desktop.h"

namespace client {

namespace {
using namespace std::chrono_literals;
}

session::session(agent& a, net::WebSocketPtr ws, protocol::Control req, int quality)
    : a(a), ws(std::move(ws)), req(std::move(req)), quality(quality) {
  initFiles();
}

session::~session() = default;

protocol::Msg session::hello() {
  protocol::Msg m;
  m.T = "hello";
  {
    std::lock_guard lock(monMu);
    m.Monitors = monitors;
  }
  m.Hostname = a.opts.Hostname;
  m.User = a.opts.Desktop ? a.opts.Desktop->UserName() : "";
  m.Mode = a.opts.Mode;
  m.Version = a.opts.Version;
  return m;
}

void session::run(const base::Context& runCtx) {
  std::tie(ctx, cancel) = base::WithCancel(runCtx);
  auto& desk = a.opts.Desktop;
  if (desk) {
    if (auto mons = desk->Monitors()) {
      std::lock_guard lock(monMu);
      monitors = *mons;
    }
  }
  if (a.opts.UI) {
    // The banner may call this after the session is gone: it holds only
    // what it needs, never the session itself.
    a.opts.UI->SessionStarted(id(), req.Technician, [ws = ws, ctx = ctx, cancel = cancel] {
      if (ctx.Done()) return;
      auto [byeCtx, done] = base::WithTimeout(base::Context::Background(), 1s);
      protocol::Msg bye;
      bye.T = "bye";
      ws->WriteText(byeCtx, protocol::EncodeMsg(bye));
      done();
      cancel();
    });
  }
  auto* display = dynamic_cast<platform::DisplayCapturer*>(desk.get());
  if (display) display->SetSessionDisplay(id(), {false, false});
  // However run is left, the session's display wishes go with it, so that a
  // session ending abnormally does not keep the wallpaper hidden.
  struct endDisplay {
    platform::DisplayCapturer* d;
    const std::string& id;
    ~endDisplay() {
      if (d) d->EndSessionDisplay(id);
    }
  } displayGuard{display, id()};
  if (desk) {
    std::lock_guard lock(clipMu);
    ignoreClip = desk->ClipboardSequence();
  }

  protocol::Msg h = hello();
  h.Caps = {{"files", true},
            {"clipboard", true},
            {"webrtc", true},
            {"cad", a.hostMode()},
            {"dragExport", dynamic_cast<platform::FileDragExporter*>(desk.get()) != nullptr},
            {"h264", videoOK()},
            {"record", a.opts.UI != nullptr}};
  sendJSON(h);

  tasks_.Go([this] { captureLoop(); });
  tasks_.Go([this] { lockScreenLoop(); });
  tasks_.Go([this] { clipboardLoop(); });
  if (!tasks_.Go([this] { readLoop(); })) cancel();

  ctx.Wait();
  end();
}

// Reads without the session's context: its end would cut the connection
// before the close frame of end() goes out. That close ends the read.
void session::readLoop() {
  for (;;) {
    auto m = ws->Read(base::Context::Background());
    if (!m) break;
    if (!ctx.Done()) handle(!m->binary, m->data);
  }
  if (!ctx.Done()) wsFailed_ = true;
  cancel();
}

void session::end() {
  cancel();
  releaseInput();
  {
    std::lock_guard lock(pcMu);
    if (pc) pc->Close();
  }
  if (a.opts.UI) a.opts.UI->SessionEnded(id());
  // A WebSocket that has failed gets no close frame.
  if (wsFailed_)
    ws->CloseNow();
  else
    ws->Close(1000, "session ended");
  tasks_.Wait();
  // No callback of the peer connection starts after Close; destroying it
  // waits for one still running.
  std::unique_ptr<rtc::PeerConnection> old;
  {
    std::lock_guard lock(pcMu);
    old = std::move(pc);
  }
  old.reset();
  dc.store(nullptr);
  // Nothing writes any more: partial uploads go with their temporary files.
  recv.CancelAll();
}

void session::info(const std::string& text) {
  protocol::Msg m;
  m.T = "info";
  m.Text = text;
  sendJSON(m);
}

void session::acknowledge(uint32_t seq) {
  if (seq == 0 || seq > sentSeq.load()) return;
  base::TimePoint at = now();
  std::lock_guard lock(ackMu);
  if (!lastAck || lastAck->seq < seq) lastAck = frameAck{seq, at};
}

void session::handle(bool isText, std::string_view data) {
  if (!isText) {
    handleChunk(data);  // file chunks; every other binary message is ignored
    return;
  }
  auto decoded = protocol::DecodeMsg(data);
  if (!decoded || decoded->T.empty()) return;
  const protocol::Msg& m = *decoded;
  const std::string& t = m.T;
  auto& desk = a.opts.Desktop;

  if (t == "k") {
    auto [scan, found] = input::Lookup(m.Code);
    if (found) key(scan, m.D);
  } else if (t == "mb") {
    if (input::Button(m.B)) mouseButton(static_cast<int>(m.B), m.D);
  } else if (t == "mm") {
    int64_t index, w = 0, h = 0;
    {
      std::lock_guard lock(monMu);
      index = monitor;
      if (index >= 0 && index < static_cast<int64_t>(monitors.size())) {
        w = monitors[index].Width;
        h = monitors[index].Height;
      }
    }
    auto [x, y] = input::Point(w, h, m.X, m.Y);
    if (desk) desk->MouseMove(static_cast<int>(index), static_cast<int>(x), static_cast<int>(y));
  } else if (t == "wh") {
    auto [dx, dy] = input::Wheel(m.DX, m.DY);
    if (desk) desk->MouseWheel(static_cast<int>(dx), static_cast<int>(dy));
  } else if (t == "fa") {
    acknowledge(m.Seq);
  } else if (t == "quality") {
    int q = static_cast<int>(std::clamp<int64_t>(m.Q, 10, 95));
    int prev = quality.exchange(q);
    if (m.D || q == prev) reset = true;
  } else if (t == "codec") {
    const bool ok = m.Codec == "h264" && videoOK();
    videoWanted = ok;
    if (m.Codec == "h264" && !ok) {
      protocol::Msg s;
      s.T = "stream";
      s.Codec = "tiles";
      sendJSON(s);
    }
    reset = true;
  } else if (t == "display") {
    auto flag = [&](const char* k) {
      auto it = m.Caps.find(k);
      return it != m.Caps.end() && it->second;
    };
    bool cursor = flag("cursor"), wall = flag("wallpaper");
    bool oldCursor = showCursor.exchange(cursor);
    bool oldWall = showWall.exchange(wall);
    if (oldWall != wall) {
      if (auto* d = dynamic_cast<platform::DisplayCapturer*>(desk.get())) d->SetSessionDisplay(id(), {cursor, wall});
      reset = true;
    } else if (oldCursor != cursor) {
      reset = true;
    }
  } else if (t == "monitor") {
    if (!desk) return;
    auto mons = desk->Monitors();
    {
      std::lock_guard lock(monMu);
      if (mons) monitors = *mons;
      if (m.I >= 0 && m.I < static_cast<int64_t>(monitors.size())) monitor = m.I;
    }
    reset = true;
    if (mons) {
      protocol::Msg h = hello();
      h.I = m.I;
      sendJSON(h);
    }
  } else if (t == "cad") {
    if (!a.hostMode() || !desk) {
      info("Strg+Alt+Entf ist nur im Host-Modus verfügbar.");
    } else if (auto st = desk->SecureAttention(); !st) {
      a.logf("session " + id() + ": Ctrl+Alt+Del: " + st.error().message());
      info("Strg+Alt+Entf konnte nicht gesendet werden: " + st.error().message());
    }
  } else if (t == "bye") {
    cancel();
  } else if (t == "rec-ask") {
    askRecording();
  } else if (t == "rec-stop") {
    a.logf("session " + id() + ": recording by " + req.Technician + " ended");
  } else if (t == "rtc-offer") {
    startOffer(m.SDP);
  } else if (t == "rtc-ice") {
    addCandidate(m.Candidate);
  } else if (t == "ls") {
    list(m.Path);
  } else if (t == "fget") {
    download(m.ID, m.Path);
  } else if (t == "fack") {
    fileAck(m.ID, m.Size);
  } else if (t == "fput") {
    startUpload(m);
  } else if (t == "fend") {
    endUpload(m.ID);
  } else if (t == "fcancel") {
    fileCancel(m.ID);
  } else if (t == "clip") {
    clipFromViewer(m.Text);
  } else if (t == "drag-request") {
    dragRequest(m.ID);
  }
}

void session::askRecording() {
  if (recordAsking.exchange(true)) return;
  tasks_.Go([this] {
    bool yes = a.ask(ctx, [this](std::chrono::milliseconds left) {
      return a.opts.UI && a.opts.UI->AskRecording(req.Technician, left);
    });
    protocol::Msg r;
    r.T = "rec-reply";
    r.D = yes;
    if (!yes) r.Text = "Der Kunde hat der Aufzeichnung nicht zugestimmt.";
    sendJSON(r);
    a.logf("session " + id() + ": recording by " + req.Technician + " agreed=" + (yes ? "true" : "false"));
    recordAsking = false;
  });
}

void session::lockScreenLoop() {
  auto* detector = dynamic_cast<platform::LockScreenDetector*>(a.opts.Desktop.get());
  if (!detector || !a.hostMode()) return;
  bool last = false;
  while (!ctx.WaitFor(1s)) {
    bool now = detector->LockScreenVisible();
    if (now == last) continue;
    last = now;
    protocol::Msg m;
    m.T = "lockscreen";
    m.D = now;
    sendJSON(m);
  }
}

}  // namespace client
