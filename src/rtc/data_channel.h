// A data channel that the remote peer opened. Reliable and ordered in our
// direction whatever the peer asked for (a stronger promise than any other
// channel type makes, so the peer's receiver is always satisfied).
//
// Every method may be called from any thread, also after the peer
// connection is gone (then sends fail with ErrClosed).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace rtc {

class SctpTransport;
class Connection;

class DataChannel {
 public:
  enum class ReadyState { Open, Closing, Closed };

  const std::string& Label() const { return label_; }
  const std::string& Protocol() const { return protocol_; }
  uint16_t Stream() const { return stream_; }
  ReadyState GetReadyState() const { return state_.load(); }

  // Bytes accepted by Send that the peer has not acknowledged yet.
  size_t BufferedAmount() const;

  // Queues one message (text: a string message, else binary; empty ones
  // included) and returns at once. Fails when the channel is not open
  // (ErrChannelClosed) or the message exceeds the peer's
  // a=max-message-size (ErrMessageTooLarge).
  base::Status Send(std::string_view data, bool isText);

  // Blocks until BufferedAmount() <= bytes. Fails with the context's error
  // when it ends first, or ErrChannelClosed when the channel closes.
  base::Status WaitBufferedAtMost(const base::Context& ctx, size_t bytes) const;

  // Closes the channel by resetting its stream once the queued messages are
  // out; the close callback follows when the peer has reset its side too.
  void Close();

 private:
  friend class Connection;
  DataChannel(std::weak_ptr<SctpTransport> sctp, uint16_t stream, std::string label, std::string protocol,
              uint64_t maxMessageSize);

  std::weak_ptr<SctpTransport> sctp_;
  uint16_t stream_;
  std::string label_;
  std::string protocol_;
  uint64_t maxMessageSize_;  // the peer's; 0 means unlimited
  std::atomic<ReadyState> state_{ReadyState::Open};
};

}  // namespace rtc
