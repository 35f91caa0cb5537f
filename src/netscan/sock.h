// Blocking TCP and UDP exchanges for the probes, on the network runtime.
// Every operation ends at the connection's deadline or when the context
// ends, whichever comes first; afterwards every operation fails at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

typedef struct x509_st X509;

namespace netscan {

// The earlier of now + limit and the context's own deadline.
base::TimePoint deadlineWithin(const base::Context& ctx, base::Duration limit);

class TCPConn {
 public:
  // Connects to an IP literal; nothing when that fails or the deadline passes.
  static std::unique_ptr<TCPConn> Dial(const base::Context& ctx, const std::string& ip, uint16_t port,
                                       base::TimePoint deadline);
  ~TCPConn();
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  bool Write(std::string_view data);
  // One read of at most max bytes; nothing on an error or the end of the stream.
  std::optional<std::string> ReadSome(size_t max);
  // Exactly n bytes, or false.
  bool ReadFull(std::string& out, size_t n);
  // Until the end of the stream, an error or max bytes; whatever came.
  std::string ReadUpTo(size_t max);
  // Runs a TLS client handshake on this connection, accepting any
  // certificate: the probes read names from it and send nothing secret.
  bool StartTLS();
  // The peer's certificate after StartTLS, owned by the connection.
  X509* PeerCertificate() const;

  struct Impl;

 private:
  explicit TCPConn(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class UDPConn {
 public:
  static std::unique_ptr<UDPConn> Open(const base::Context& ctx, const std::string& ip, uint16_t port);
  ~UDPConn();
  UDPConn(const UDPConn&) = delete;
  UDPConn& operator=(const UDPConn&) = delete;

  bool Send(std::string_view data);
  // One datagram of at most max bytes from the connected peer, by the deadline.
  std::optional<std::string> Receive(size_t max, base::TimePoint deadline);

  struct Impl;

 private:
  explicit UDPConn(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace netscan
