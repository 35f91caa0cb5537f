// The WebSocket client: blocking calls that take a Context, asynchronous
// underneath. Reading is for one thread at a time; writes may come from many
// threads, each message is written whole. Pings are answered automatically.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace net {

struct DialOptions {
  std::chrono::milliseconds handshakeTimeout{20000};  // TCP, TLS and upgrade together
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
};

// What the server said when it refused the upgrade.
struct DialResponse {
  int status = 0;  // HTTP status of a refused upgrade; 0 when there was none
};

struct Message {
  bool binary = false;
  std::string data;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Largest incoming message; a larger one fails Read and ends the connection.
  virtual void SetReadLimit(size_t bytes) = 0;

  // Waits for the next whole message. Fails when the connection ends; after a
  // close frame from the peer, CloseCode() and CloseReason() tell why.
  virtual base::Result<Message> Read(const base::Context& ctx) = 0;

  // When ctx ends first, the call returns at once; a message whose writing
  // has begun still goes out whole, and later writes and Close wait for it.
  virtual base::Status WriteText(const base::Context& ctx, std::string_view text) = 0;
  virtual base::Status WriteBinary(const base::Context& ctx, std::string_view data) = 0;

  // Sends a close frame and waits briefly for the peer's answer.
  virtual base::Status Close(int code, std::string_view reason) = 0;
  // Drops the connection without a closing handshake. Unblocks Read and writes.
  virtual void CloseNow() = 0;

  // The peer's close status (0 if none arrived) and reason.
  virtual int CloseCode() const = 0;
  virtual std::string CloseReason() const = 0;
};

using WebSocketPtr = std::shared_ptr<WebSocket>;

// Dials a "ws" or "wss" URL. "wss" verifies the server against the system's
// trusted roots (on Windows: through the system's own chain engine). When resp is given and
// the server answered the upgrade with an HTTP status, it is stored there.
base::Result<WebSocketPtr> Dial(const base::Context& ctx, const std::string& url,
                                const DialOptions& opts, DialResponse* resp = nullptr);

// Tests only: also trust the root certificates in this PEM file for "wss"
// (process-wide; an empty path goes back to the system roots alone).
base::Status TrustExtraRoots(const std::string& pemPath);

// Close statuses the agent looks at.
inline constexpr int kClosePolicyViolation = 1008;

}  // namespace net
