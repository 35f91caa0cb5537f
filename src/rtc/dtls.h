// DTLS 1.2 over the ICE component, with OpenSSL on memory BIOs: datagrams in
// through a memory BIO, records out through a BIO that hands each datagram
// OpenSSL writes to the output function unchanged. The peer's certificate
// must match one of the fingerprints of the offer.
#pragma once

#include <glib.h>
#include <openssl/types.h>

struct bio_method_st;

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rtc/certificate.h"

namespace rtc {

class Loop;

class DtlsTransport {
 public:
  // All on the loop thread, never with an internal lock held.
  struct Events {
    std::function<void()> connected;  // handshake done, fingerprint matched
    std::function<void(const base::Error&)> failed;
    std::function<void()> closed;  // the peer sent close_notify
    std::function<void(std::string_view)> data;
  };

  DtlsTransport(Loop& loop, std::shared_ptr<Certificate> cert, std::vector<Fingerprint> remote, bool client,
                Events events, std::function<void(std::string_view)> output);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  base::Status Init();
  // Loop thread: the client sends its ClientHello; the server waits for one.
  void Start();
  // Loop thread: one datagram from the peer.
  void Input(std::string_view datagram);
  // Any thread, once connected: one record of application data.
  base::Status Write(std::string_view data);
  // Loop thread: sends close_notify; nothing goes in or out afterwards.
  void Close();

 private:
  enum class Phase { Idle, Handshake, Open, Done };
  static int verify(X509_STORE_CTX* store, void* self);
  static int writeDatagram(BIO* b, const char* data, int len);
  static const ::bio_method_st* datagramSink();
  // Advances the handshake; returns the event to report after unlocking.
  std::function<void()> stepLocked();
  void armTimerLocked();
  void onTimer();

  Loop& loop_;
  std::shared_ptr<Certificate> cert_;
  std::vector<Fingerprint> remote_;
  bool client_;
  Events events_;
  std::function<void(std::string_view)> output_;

  std::mutex mu_;  // ssl_ and phase_
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;  // owned by ssl_
  Phase phase_ = Phase::Idle;
  bool fingerprintMismatch_ = false;
  guint timer_ = 0;  // loop thread only
  std::vector<char> readBuf_;  // loop thread only
};

}  // namespace rtc
