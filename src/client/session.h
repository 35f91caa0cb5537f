// One technician's session, from the accepted request to its end: the
// session WebSocket and the data channel, the dispatch of every message,
// remote input with agent-wide bookkeeping, file transfer, the capture
// loop and clipboard sync.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/tasks.h"
#include "client/agent.h"
#include "client/video.h"
#include "files/files.h"
#include "input/input.h"
#include "platform/image.h"
#include "protocol/msg.h"
#include "rtc/peer_connection.h"

namespace client {

struct frameAck {
  uint32_t seq;
  base::TimePoint at;
};

class session {
 public:
  session(agent& a, net::WebSocketPtr ws, protocol::Control req, int quality);
  ~session();

  // The whole lifetime; returns when the session has ended.
  void run(const base::Context& runCtx);
  // Dispatches one incoming message from either carrier.
  void handle(bool isText, std::string_view data);

  // Sending: on the data channel while it is open, else on the WebSocket.
  base::Status send(bool isText, std::string_view data);
  base::Status sendJSON(const protocol::Msg& m);
  // Always on the session WebSocket (signalling and the local "bye").
  base::Status sendJSONWS(const protocol::Msg& m);
  base::Status sendWS(bool isText, std::string_view data);
  void info(const std::string& text);

  // Signalling.
  void startOffer(std::string sdp);  // at most one offer at a time, none once pc is set
  void handleOffer(const std::string& sdp);
  void addCandidate(const std::string& candidateJSON);

  // Input, booked against the agent-wide counts under inputMu.
  void key(input::Scan scan, bool down);
  void mouseButton(int button, bool down);
  void releaseInput();

  // File transfer (session_files.cpp).
  void startUpload(const protocol::Msg& m);
  void handleChunk(std::string_view data);
  void endUpload(uint32_t id);
  void list(const std::string& path);
  void download(uint32_t id, const std::string& path);
  void fileAck(uint32_t id, int64_t size);
  void fileCancel(uint32_t id);

  // Clipboard sync and drag export (session_clip.cpp).
  static constexpr size_t kMaxClipText = 1048576;
  void clipboardLoop();
  void clipFromViewer(const std::string& text);
  void dragRequest(uint32_t id);
  base::Result<std::vector<protocol::FileOffer>> exportFileDrag();
  // The watcher's period; tests shorten it.
  base::Duration clipPoll = std::chrono::milliseconds(700);

  void askRecording();
  void lockScreenLoop();
  void captureLoop();

  const std::string& id() const { return req.SessionID; }
  base::Result<platform::LentImage> capture(int index);

  // Video: an encoder can be made and the crash guard allows it.
  bool videoOK() const;
  // The folder of the crash guard's markers; empty when there is none.
  std::string videoGuardDir() const;
  // Where video encoders come from; tests hand in their own.
  std::function<bool()> videoAvailable = platform::VideoEncoderAvailable;
  encoderMaker makeEncoder = platform::NewVideoEncoder;

  // The clock of the frame accounting; tests move it.
  std::function<base::TimePoint()> now = [] { return base::Clock::now(); };

  agent& a;
  net::WebSocketPtr ws;
  protocol::Control req;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel = [] {};

  std::atomic<std::shared_ptr<rtc::DataChannel>> dc;
  std::mutex pcMu;
  std::unique_ptr<rtc::PeerConnection> pc;
  std::vector<rtc::CandidateInit> pendingICE;
  bool offerBusy = false;  // an offer is being handled
  bool remoteSet = false;

  std::mutex monMu;
  std::vector<protocol::Monitor> monitors;
  int64_t monitor = 0;

  std::atomic<int> quality;
  std::atomic<uint32_t> sentSeq{0};
  // The newest "fa". A mutex, not an atomic shared_ptr: libstdc++ 12's
  // atomic shared_ptr load is not ordered against another thread's swap.
  std::optional<frameAck> newestAck() const {
    std::lock_guard lock(ackMu);
    return lastAck;
  }
  mutable std::mutex ackMu;
  std::optional<frameAck> lastAck;
  std::atomic<bool> reset{false};
  std::atomic<bool> recordAsking{false};
  std::atomic<bool> videoWanted{false};
  std::atomic<bool> showCursor{false};
  std::atomic<bool> showWall{false};
  // The clipboard sequence after the session's own last change, which the
  // clipboard loop does not report back. clipMu is held from a change to its
  // recording and while the loop reads the sequence, so the loop never sees
  // the session's own change before it is recorded.
  std::mutex clipMu;
  uint32_t ignoreClip = 0;

  files::Receiver recv;
  std::mutex uploads;  // guards acked, clipBatch and clipID
  std::map<uint32_t, int64_t> acked;
  std::vector<std::string> clipBatch;
  uint32_t clipID = 0;
  std::mutex dlMu;  // guards downloads
  std::map<uint32_t, std::shared_ptr<files::AckQueue>> downloads;
  std::atomic<int> listings{0};       // listing threads running
  std::atomic<int> downloadCount{0};  // download threads running
  // The stall timer of downloads; tests let the time pass at once.
  files::Timer after = [](const base::Context& c, base::Duration d) { return base::WithTimeout(c, d); };

  // Guarded by the agent's inputMu.
  std::set<input::Scan> keys;
  std::array<bool, 3> buttons{};

 private:
  void setKey(input::Scan scan, bool down);
  void setMouseButton(int button, bool down);
  void readLoop();
  void end();
  void acknowledge(uint32_t seq);
  protocol::Msg hello();
  void initFiles();
  std::atomic<bool> wsFailed_{false};  // the session WebSocket failed by itself
  base::Tasks tasks_;  // reading, offers, prompts, capture and lock-screen loops
};

}  // namespace client
