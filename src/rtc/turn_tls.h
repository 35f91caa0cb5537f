// TURN over TLS ("turns:") for libnice, which in standard mode speaks only
// plain TCP to a relay: a listener on 127.0.0.1 for libnice to dial as a TCP
// relay, and for each connection accepted there a TLS connection of our own
// to the real relay, whose certificate is checked against the agent's
// trusted roots and the relay's name. Everything runs on the Loop's thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace boost::asio::ssl {
class context;
}

namespace rtc {

class Loop;

class TurnTlsBridge {
 public:
  // host: the name (or address) in the URL, which the certificate must
  // carry; address and port: where the relay is reached. Loop thread.
  static base::Result<std::unique_ptr<TurnTlsBridge>> Start(Loop& loop, base::LoggerPtr log, std::string host,
                                                            const std::string& address, uint16_t port);
  ~TurnTlsBridge();
  TurnTlsBridge(const TurnTlsBridge&) = delete;
  TurnTlsBridge& operator=(const TurnTlsBridge&) = delete;

  // The loopback port that libnice dials.
  uint16_t Port() const { return localPort_; }

  struct Pipe;
  // Ends one connection (from within its own handlers, too).
  void drop(Pipe* p, const std::string& why);

 private:
  TurnTlsBridge(Loop& loop, base::LoggerPtr log, std::string host);
  static gboolean onAccept(GSocket* socket, GIOCondition condition, gpointer self);
  void accept();

  Loop& loop_;
  base::LoggerPtr log_;
  std::string host_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // the agent's client TLS settings
  GSocketAddress* relayAddress_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* listenSource_ = nullptr;
  uint16_t localPort_ = 0;
  std::list<std::unique_ptr<Pipe>> pipes_;
};

}  // namespace rtc
