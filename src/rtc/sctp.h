// SCTP over DTLS with usrsctp (AF_CONN): one association per peer
// connection, messages with their stream and PPID, stream resets, and a send
// queue for what the association cannot take yet.
//
// Threads: Start, Input, Close and every event run on the loop thread.
// Send, Buffered, WaitBuffered and ResetStream may be called from any thread.
// The output function is called from the loop thread, from senders' threads
// and from the usrsctp timer thread, never after Close has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "rtc/sctp_runtime.h"

struct socket;

namespace rtc {

class Loop;

class SctpTransport : public std::enable_shared_from_this<SctpTransport> {
 public:
  struct Events {
    std::function<void(uint16_t stream, uint32_t ppid, std::string data)> message;
    std::function<void(uint16_t stream)> streamReset;  // the peer reset its outgoing stream
    std::function<void(bool failed)> ended;            // the association is gone
  };

  // The caller keeps an SctpRuntime alive (with Output) for the transport's
  // whole life.
  static std::shared_ptr<SctpTransport> New(Loop& loop, base::LoggerPtr log, Events events,
                                            std::function<void(std::string_view)> output);
  // usrsctp's packet output for every transport.
  static int Output(void* addr, void* buffer, size_t length, uint8_t tos, uint8_t setDF);
  ~SctpTransport();

  // Opens the association to the peer's port (both sides connect at once).
  base::Status Start(uint16_t localPort, uint16_t remotePort);
  // One decrypted SCTP packet.
  void Input(std::string_view packet);
  // Queues one whole message; it never blocks.
  base::Status Send(uint16_t stream, uint32_t ppid, std::string_view data);
  // Bytes of the stream's messages that are not yet acknowledged: queued here
  // or held by usrsctp. usrsctp keeps one pool for the association, which
  // counts for every stream that has sent (a session uses one).
  size_t Buffered(uint16_t stream) const;
  // Waits until Buffered(stream) <= limit. Ends early with an error when the
  // context ends, the transport closes or gone() turns true (checked again
  // after every Wake).
  base::Status WaitBuffered(const base::Context& ctx, uint16_t stream, size_t limit,
                            const std::function<bool()>& gone);
  void Wake();
  // Resets our outgoing side of the stream once its queued data is out.
  void ResetStream(uint16_t stream);
  // Stops reading while the consumer lags behind; the peer's window fills.
  void SetReadPaused(bool paused);
  // Aborts the association; no output or event after this returns.
  void Close();

 private:
  SctpTransport(Loop& loop, base::LoggerPtr log, Events events, std::function<void(std::string_view)> output);
  struct Pending {
    uint16_t stream;
    uint32_t ppid;
    std::string data;
    size_t offset = 0;
  };
  static void onUpcall(struct socket* sock, void* arg, int flags);
  void scheduleService();
  void service();
  void readAll();
  void notification(const std::string& n);
  void end(bool failed);
  // The send queue, under sendMu_.
  bool sendSomeLocked(Pending& p, std::string_view data);
  void flushLocked();
  void resetLocked(uint16_t stream);
  size_t heldLocked(uint16_t stream) const;
  size_t bufferedLocked(uint16_t stream) const;

  Loop& loop_;
  base::LoggerPtr log_;
  Events events_;
  uintptr_t id_;  // our AF_CONN address
  struct socket* sock_ = nullptr;
  bool registered_ = false;

  std::mutex outMu_;
  std::function<void(std::string_view)> output_;  // empty once closed

  mutable std::mutex sendMu_;
  std::condition_variable sendCv_;
  std::deque<Pending> queue_;
  std::map<uint16_t, size_t> buffered_;
  std::set<uint16_t> resetWhenFlushed_;
  std::set<uint16_t> sent_;  // streams that handed data to usrsctp
  bool closed_ = false;

  std::mutex scheduleMu_;
  bool serviceScheduled_ = false;

  // Loop thread only.
  bool paused_ = false;
  bool ended_ = false;
  std::map<uint16_t, std::string> partial_;  // messages not yet complete, per stream
  std::string partialNotification_;
  std::vector<char> readBuf_;
};

}  // namespace rtc
