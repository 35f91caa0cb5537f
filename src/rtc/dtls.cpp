/*
 * Runs one DTLS session over datagrams that the caller carries. Input feeds them to a memory BIO,
 * which drives the handshake and later yields decrypted records for the data event. Whatever
 * OpenSSL writes goes to output_ from inside the SSL call, so output_ runs with mu_ held and must
 * not call back into this object. Init must succeed before Start or Input, and the phase only
 * moves forward, ending in Done.
 */
#include "rtc/dtls.h"
#include "rtc/ssl_error.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "rtc/loop.h"

namespace rtc {

namespace {

// Room for one SCTP packet plus the DTLS record overhead; the handshake is
// fragmented to fit too.
constexpr long kMTU = 1200;


// Nothing is buffered, so a flush has no work, but it must report success or the handshake would
// not get past it.
long sinkCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kMTU;
    default:
      return 0;
  }
}

int sinkCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

}  // namespace

// The method table is built once, on first use, and shared by all sessions; it is never freed,
// since a session may still refer to it.
const ::bio_method_st* DtlsTransport::datagramSink() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagram sink");
    BIO_meth_set_write(m, &DtlsTransport::writeDatagram);
    BIO_meth_set_ctrl(m, sinkCtrl);
    BIO_meth_set_create(m, sinkCreate);
    return m;
  }();
  return method;
}

// Reports the whole datagram as written whatever becomes of it, as UDP would. Lost handshake
// messages are repeated by the retransmission timer.
int DtlsTransport::writeDatagram(BIO* b, const char* data, int len) {
  auto* t = static_cast<DtlsTransport*>(BIO_get_data(b));
  t->output_(std::string_view(data, static_cast<size_t>(len)));
  return len;
}

// The 64 KiB read buffer is larger than the 16 KiB of plaintext a DTLS record can carry, so one
// SSL_read takes a whole record.
DtlsTransport::DtlsTransport(Loop& loop, std::shared_ptr<Certificate> cert, std::vector<Fingerprint> remote,
                             bool client, Events events, std::function<void(std::string_view)> output)
    : loop_(loop),
      cert_(std::move(cert)),
      remote_(std::move(remote)),
      client_(client),
      events_(std::move(events)),
      output_(std::move(output)),
      readBuf_(1 << 16) {}

// The timer's callback holds this, so it is cancelled first. SSL_free also frees both BIOs, which
// SSL_set_bio handed over.
DtlsTransport::~DtlsTransport() {
  if (timer_) loop_.Cancel(timer_);
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

base::Status DtlsTransport::Init() {
  ctx_ = SSL_CTX_new(client_ ? DTLS_client_method() : DTLS_server_method());
  if (!ctx_) return base::Fail(sslError("dtls context"));
  SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx_, cert_->Cert()) != 1 || SSL_CTX_use_PrivateKey(ctx_, cert_->Key()) != 1) {
    return base::Fail(sslError("dtls certificate"));
  }
  // Both sides present a self-signed certificate; trust comes from the
  // fingerprint in the signalled SDP, so the whole chain check is ours.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx_, &DtlsTransport::verify, this);
  // No media flows here, but some stacks (pion) fail the handshake unless
  // an SRTP profile was agreed, as browsers always do. Returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
    return base::Fail(sslError("dtls srtp profiles"));
  }

  ssl_ = SSL_new(ctx_);
  if (!ssl_) return base::Fail(sslError("dtls session"));
  in_ = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(in_, -1);  // empty means "try again", not end of stream
  BIO* out = BIO_new(datagramSink());
  BIO_set_data(out, this);
  SSL_set_bio(ssl_, in_, out);
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(ssl_, kMTU);
  if (client_) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
  return {};
}

// Accepts the certificate as soon as one fingerprint matches, each compared under its own hash
// algorithm; an empty list rejects every peer. The flag lets stepLocked report the mismatch
// instead of OpenSSL's general handshake error.
int DtlsTransport::verify(X509_STORE_CTX* store, void* self) {
  auto* t = static_cast<DtlsTransport*>(self);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (cert) {
    for (const auto& fp : t->remote_) {
      auto digest = DigestCertificate(cert, fp.algorithm);
      if (digest && *digest == fp.digest) return 1;
    }
  }
  t->fingerprintMismatch_ = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// Does nothing on a second call, or when an early ClientHello has already moved a server out of
// Idle.
void DtlsTransport::Start() {
  std::function<void()> report;
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Handshake;
    if (client_) report = stepLocked();
  }
  if (report) report();
}

// The event is returned, not called, because its receiver may call Write, which takes mu_ again.
// Wanting more input is the normal result between flights and only arms the retransmission timer.
std::function<void()> DtlsTransport::stepLocked() {
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    phase_ = Phase::Open;
    if (timer_) loop_.Cancel(timer_);
    timer_ = 0;
    return events_.connected;
  }
  int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    armTimerLocked();
    return nullptr;
  }
  phase_ = Phase::Done;
  if (timer_) loop_.Cancel(timer_);
  timer_ = 0;
  std::string why = sslError("dtls handshake");
  if (fingerprintMismatch_) why = "remote certificate does not match the fingerprint";
  base::Error e(why);
  return [this, e] { events_.failed(e); };
}

// A timeout of 1 s and 250,000 µs becomes 1250 ms. Rounding down can fire slightly early; OpenSSL
// then finds nothing due and onTimer arms again, with at least 1 ms so that this cannot spin.
void DtlsTransport::armTimerLocked() {
  timeval tv{};
  if (!DTLSv1_get_timeout(ssl_, &tv)) return;
  unsigned ms = static_cast<unsigned>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  if (timer_) loop_.Cancel(timer_);
  timer_ = loop_.After(ms == 0 ? 1 : ms, [this] { onTimer(); });
}

void DtlsTransport::onTimer() {
  std::function<void()> report;
  {
    std::lock_guard lock(mu_);
    // The source removes itself after this run, so its id is forgotten before armTimerLocked or
    // Close could try to cancel it.
    timer_ = 0;
    if (phase_ != Phase::Handshake) return;
    // Resends the last flight if it is due; a negative result means that OpenSSL has given up or
    // could not send.
    if (DTLSv1_handle_timeout(ssl_) < 0) {
      phase_ = Phase::Done;
      base::Error e(sslError("dtls handshake timed out"));
      report = [this, e] { events_.failed(e); };
    } else {
      armTimerLocked();
    }
  }
  if (report) report();
}

void DtlsTransport::Input(std::string_view datagram) {
  std::function<void()> report;
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::Done) return;
    // A server starts with the first ClientHello, which may come before
    // our side of ICE has called the pair connected.
    if (phase_ == Phase::Idle) {
      if (client_) return;
      phase_ = Phase::Handshake;
    }
    BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
    if (phase_ == Phase::Handshake) report = stepLocked();
  }
  // Reported before the read loop, so the receiver hears of the connection before any data that
  // arrived with it.
  if (report) report();

  // Application data: one record at a time, delivered without the lock so
  // that the receiver may write back at once.
  for (;;) {
    int n = 0;
    bool closed = false;
    std::function<void()> failure;
    {
      std::lock_guard lock(mu_);
      if (phase_ != Phase::Open) return;
      n = SSL_read(ssl_, readBuf_.data(), static_cast<int>(readBuf_.size()));
      if (n <= 0) {
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ) {
          // SSL_get_error also looks at this thread's error queue, so an entry left here could
          // make a later harmless retry look like a failure.
          ERR_clear_error();
          return;
        }
        phase_ = Phase::Done;
        if (err == SSL_ERROR_ZERO_RETURN) {
          closed = true;
        } else {
          base::Error e(sslError("dtls read"));
          failure = [this, e] { events_.failed(e); };
        }
      }
    }
    if (closed) {
      events_.closed();
      return;
    }
    if (failure) {
      failure();
      return;
    }
    // The view points into readBuf_, which the next round overwrites; a receiver that keeps the
    // data must copy it.
    events_.data(std::string_view(readBuf_.data(), static_cast<size_t>(n)));
  }
}

base::Status DtlsTransport::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::Open) return base::Fail("dtls not open");
  int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (n <= 0) {
    SSL_get_error(ssl_, n);
    return base::Fail(sslError("dtls write"));
  }
  return {};
}

// Sends close_notify only from an open session, does not wait for the peer's and reports no event.
// Repeated calls are harmless, as the phase is then Done.
void DtlsTransport::Close() {
  std::lock_guard lock(mu_);
  if (timer_) loop_.Cancel(timer_);
  timer_ = 0;
  if (phase_ == Phase::Open) SSL_shutdown(ssl_);
  phase_ = Phase::Done;
}

}  // namespace rtc
