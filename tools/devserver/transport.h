// The dev server's transport: one acceptor on loopback (plain or TLS), static
// files over HTTP, and WebSockets handed to the server logic through Peer and
// WsHandlers. Beast stays inside transport.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace devserver {

struct UpgradeRequest {
  std::string path;   // target before "?"
  std::string query;  // target after "?", still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
};

// One accepted WebSocket. Every call is safe from any thread and returns at
// once; the work happens on the transport's thread.
class Peer {
 public:
  virtual ~Peer() = default;
  // Queued and written in order, each message whole.
  virtual void Send(std::string data, bool binary) = 0;
  // Closing handshake after the messages queued so far.
  virtual void Close(int code, std::string reason) = 0;
  // Closes the TCP connection at once, without a closing handshake.
  virtual void Drop() = 0;
  // The close status the far side sent, 0 when it sent none; for onClose.
  virtual int PeerCloseCode() const = 0;
  virtual std::string PeerCloseReason() const = 0;
};
using PeerPtr = std::shared_ptr<Peer>;

// What the server does with one WebSocket. Called on the transport's thread.
struct WsHandlers {
  // Before the upgrade is answered: what is sent from here on goes out first
  // thing after the answer.
  std::function<void(const PeerPtr&)> onOpen;
  std::function<void(const PeerPtr&, bool binary, std::string data)> onMessage;
  // Once, when the connection has ended for whatever reason.
  std::function<void(const PeerPtr&)> onClose;
};

struct Route {
  int refuse = 0;  // an HTTP status that answers the upgrade instead
  WsHandlers handlers;
};
using Router = std::function<Route(const UpgradeRequest&)>;

// A plain HTTP request (not an upgrade) and its answer, for the API endpoints.
struct HttpRequest {
  std::string method;  // "POST", "GET", ...
  std::string path;    // target before "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct HttpAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra, e.g. "Location"
  // That many zero bytes follow body, written piece by piece (never held
  // whole), for large downloads.
  uint64_t zeros = 0;
  // A Content-Length to announce instead of the true one (-1: the true one);
  // the connection ends after the bytes there are, as in a cut-off answer.
  int64_t declaredLength = -1;
  // Keeps the connection open after the bytes there are (a server that
  // stops sending mid-answer), until the server stops.
  bool stall = false;
};
// Answers the requests it knows; nothing for the others.
using HttpHandler = std::function<std::optional<HttpAnswer>(const HttpRequest&)>;

struct TransportOptions {
  std::string host;
  uint16_t port = 0;
  std::string certFile, keyFile;  // TLS when both are set
  std::string viewerDir;          // served under "/viewer/"
  HttpHandler api;                // asked first for every plain HTTP request
};

class Transport {
 public:
  static base::Result<std::unique_ptr<Transport>> Start(const TransportOptions& opts, Router router);
  // Stops the thread and drops every connection.
  virtual ~Transport() = default;
  virtual uint16_t Port() const = 0;
};

}  // namespace devserver
