#include "rtc/turn_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>

#include "net/tls.h"
#include "rtc/loop.h"
#include "rtc/ssl_error.h"

namespace rtc {

namespace {

// A relay that stops reading, or a libnice that stops, costs at most this
// much memory per connection before the connection is dropped.
constexpr size_t kMaxPending = 4 * 1024 * 1024;

}  // namespace

// One connection of libnice to the listener and its TLS twin to the relay.
struct TurnTlsBridge::Pipe {
  TurnTlsBridge* owner = nullptr;
  GSocket* local = nullptr;   // libnice's side, plain bytes
  GSocket* remote = nullptr;  // the relay's side, TLS records
  SSL* ssl = nullptr;
  BIO* netIn = nullptr;   // records from the relay, owned by ssl
  BIO* netOut = nullptr;  // records for the relay, owned by ssl
  std::string plainOut;   // from libnice, not yet taken by TLS
  std::string toLocal;    // decrypted, not yet sent to libnice
  std::string toRemote;   // records not yet sent to the relay
  GMainContext* ctx = nullptr;
  bool connected = false;
  bool handshaken = false;
  GSource* localIn = nullptr;
  GSource* remoteIn = nullptr;
  GSource* localOut = nullptr;
  GSource* remoteOut = nullptr;

  ~Pipe() {
    for (GSource* s : {localIn, remoteIn, localOut, remoteOut}) {
      if (s) {
        g_source_destroy(s);
        g_source_unref(s);
      }
    }
    if (ssl) SSL_free(ssl);
    for (GSocket* s : {local, remote}) {
      if (s) {
        g_socket_close(s, nullptr);
        g_object_unref(s);
      }
    }
  }
};

namespace {

using Pipe = TurnTlsBridge::Pipe;

GSource* watch(Pipe* p, GSocket* s, GIOCondition cond, GSocketSourceFunc fn, GMainContext* ctx) {
  GSource* src = g_socket_create_source(s, cond, nullptr);
  g_source_set_callback(src, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), p, nullptr);
  g_source_attach(src, ctx);
  return src;
}

// Sends what the socket takes now; false when the connection is broken.
bool flush(GSocket* s, std::string& pending) {
  while (!pending.empty()) {
    GError* err = nullptr;
    gssize n = g_socket_send(s, pending.data(), pending.size(), nullptr, &err);
    if (n < 0) {
      bool again = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(err);
      return again;
    }
    pending.erase(0, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

namespace {
gboolean onLocalIn(GSocket*, GIOCondition, gpointer data);
gboolean onRemoteIn(GSocket*, GIOCondition, gpointer data);
gboolean onLocalOut(GSocket*, GIOCondition, gpointer data);
gboolean onRemoteOut(GSocket*, GIOCondition, gpointer data);
}  // namespace

// Moves bytes as far as they can go; false when the pipe must go.
static bool pump(Pipe& p, std::string& why) {
  GMainContext* ctx = p.ctx;
  if (!p.connected) return true;
  if (!p.handshaken) {
    int r = SSL_do_handshake(p.ssl);
    if (r == 1) {
      p.handshaken = true;
    } else if (SSL_get_error(p.ssl, r) != SSL_ERROR_WANT_READ) {
      long v = SSL_get_verify_result(p.ssl);
      why = v != X509_V_OK ? std::string("certificate: ") + X509_verify_cert_error_string(v) : sslError("tls handshake");
      ERR_clear_error();
      return false;
    }
  }
  if (p.handshaken) {
    if (!p.plainOut.empty()) {
      int n = SSL_write(p.ssl, p.plainOut.data(), static_cast<int>(p.plainOut.size()));
      if (n <= 0) {
        why = sslError("tls write");
        return false;
      }
      p.plainOut.erase(0, static_cast<size_t>(n));
    }
    char buf[16384];
    for (;;) {
      int n = SSL_read(p.ssl, buf, sizeof buf);
      if (n > 0) {
        p.toLocal.append(buf, static_cast<size_t>(n));
        continue;
      }
      int e = SSL_get_error(p.ssl, n);
      if (e == SSL_ERROR_WANT_READ) break;
      why = e == SSL_ERROR_ZERO_RETURN ? "closed by the relay" : sslError("tls read");
      ERR_clear_error();
      return false;
    }
  }
  char out[16384];
  for (int n; (n = BIO_read(p.netOut, out, sizeof out)) > 0;) p.toRemote.append(out, static_cast<size_t>(n));

  if (!flush(p.remote, p.toRemote) || !flush(p.local, p.toLocal)) {
    why = "connection broken";
    return false;
  }
  if (p.toRemote.size() + p.toLocal.size() + p.plainOut.size() > kMaxPending) {
    why = "too much waiting";
    return false;
  }
  if (!p.toRemote.empty() && !p.remoteOut) p.remoteOut = watch(&p, p.remote, G_IO_OUT, onRemoteOut, ctx);
  if (!p.toLocal.empty() && !p.localOut) p.localOut = watch(&p, p.local, G_IO_OUT, onLocalOut, ctx);
  return true;
}

namespace {

// Reads what there is; false at the end of the stream or on an error.
bool receive(GSocket* s, std::string& into) {
  char buf[16384];
  for (;;) {
    GError* err = nullptr;
    gssize n = g_socket_receive(s, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      bool again = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(err);
      return again;
    }
    if (n == 0) return false;
    into.append(buf, static_cast<size_t>(n));
  }
}

// A handler that drops its pipe (and with it every source, its own too)
// returns at once without touching the pipe again.
gboolean dropped(Pipe* p, const std::string& why) {
  p->owner->drop(p, why);
  return G_SOURCE_REMOVE;
}

gboolean onLocalIn(GSocket*, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  std::string why;
  if (!receive(p->local, p->plainOut)) return dropped(p, "closed by the ice agent");
  if (!pump(*p, why)) return dropped(p, why);
  return G_SOURCE_CONTINUE;
}

gboolean onRemoteIn(GSocket*, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  std::string records, why;
  bool open = receive(p->remote, records);
  if (!records.empty()) BIO_write(p->netIn, records.data(), static_cast<int>(records.size()));
  if (!pump(*p, why)) return dropped(p, why);
  if (!open) return dropped(p, "closed by the relay");
  return G_SOURCE_CONTINUE;
}

gboolean onLocalOut(GSocket*, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  if (!flush(p->local, p->toLocal)) return dropped(p, "connection broken");
  if (!p->toLocal.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(p->localOut);
  p->localOut = nullptr;
  return G_SOURCE_REMOVE;
}

gboolean onRemoteOut(GSocket*, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  std::string why;
  if (!p->connected) {
    GError* err = nullptr;
    if (!g_socket_check_connect_result(p->remote, &err)) {
      why = std::string("connect: ") + (err ? err->message : "failed");
      if (err) g_error_free(err);
      return dropped(p, why);
    }
    p->connected = true;
    p->remoteIn = watch(p, p->remote, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onRemoteIn, p->ctx);
  }
  if (!flush(p->remote, p->toRemote)) return dropped(p, "connection broken");
  if (!pump(*p, why)) return dropped(p, why);
  if (!p->toRemote.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(p->remoteOut);
  p->remoteOut = nullptr;
  return G_SOURCE_REMOVE;
}

}  // namespace

void TurnTlsBridge::drop(Pipe* p, const std::string& why) {
  log_->Log("webrtc: turns relay " + host_ + ": " + why);
  pipes_.remove_if([p](const std::unique_ptr<Pipe>& q) { return q.get() == p; });
}

TurnTlsBridge::TurnTlsBridge(Loop& loop, base::LoggerPtr log, std::string host)
    : loop_(loop), log_(std::move(log)), host_(std::move(host)) {}

TurnTlsBridge::~TurnTlsBridge() {
  pipes_.clear();
  if (listenSource_) {
    g_source_destroy(listenSource_);
    g_source_unref(listenSource_);
  }
  if (listener_) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
  if (relayAddress_) g_object_unref(relayAddress_);
}

base::Result<std::unique_ptr<TurnTlsBridge>> TurnTlsBridge::Start(Loop& loop, base::LoggerPtr log, std::string host,
                                                                   const std::string& address, uint16_t port) {
  std::unique_ptr<TurnTlsBridge> b(new TurnTlsBridge(loop, std::move(log), std::move(host)));
  auto tls = net::clientTLS();
  if (!tls) return base::Fail(tls.error());
  b->tls_ = *tls;

  GInetAddress* ip = g_inet_address_new_from_string(address.c_str());
  if (!ip) return base::Fail("relay address " + address);
  b->relayAddress_ = g_inet_socket_address_new(ip, port);
  g_object_unref(ip);

  GError* err = nullptr;
  b->listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  if (!b->listener_) {
    std::string why = err ? err->message : "socket";
    if (err) g_error_free(err);
    return base::Fail("listener: " + why);
  }
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(lo, 0);
  g_object_unref(lo);
  bool ok = g_socket_bind(b->listener_, any, FALSE, &err) && g_socket_listen(b->listener_, &err);
  g_object_unref(any);
  if (!ok) {
    std::string why = err ? err->message : "listen";
    if (err) g_error_free(err);
    return base::Fail("listener: " + why);
  }
  g_socket_set_blocking(b->listener_, FALSE);
  GSocketAddress* bound = g_socket_get_local_address(b->listener_, nullptr);
  if (!bound) return base::Fail("listener: no address");
  b->localPort_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);

  b->listenSource_ = g_socket_create_source(b->listener_, G_IO_IN, nullptr);
  g_source_set_callback(b->listenSource_,
                        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&TurnTlsBridge::onAccept)),
                        b.get(), nullptr);
  g_source_attach(b->listenSource_, loop.Context());
  return b;
}

gboolean TurnTlsBridge::onAccept(GSocket*, GIOCondition, gpointer self) {
  static_cast<TurnTlsBridge*>(self)->accept();
  return G_SOURCE_CONTINUE;
}

void TurnTlsBridge::accept() {
  GSocket* local = g_socket_accept(listener_, nullptr, nullptr);
  if (!local) return;
  auto p = std::make_unique<Pipe>();
  p->owner = this;
  p->local = local;
  g_socket_set_blocking(local, FALSE);

  auto fail = [&](const std::string& why) { log_->Log("webrtc: turns relay " + host_ + ": " + why); };
  GError* err = nullptr;
  p->remote = g_socket_new(g_socket_address_get_family(relayAddress_), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  if (!p->remote) {
    fail(err ? err->message : "socket");
    if (err) g_error_free(err);
    return;
  }
  g_socket_set_blocking(p->remote, FALSE);
  if (!g_socket_connect(p->remote, relayAddress_, nullptr, &err)) {
    bool pending = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_PENDING);
    std::string why = err ? err->message : "connect";
    if (err) g_error_free(err);
    if (!pending) {
      fail("connect: " + why);
      return;
    }
  }

  p->ssl = SSL_new(tls_->native_handle());
  if (!p->ssl) {
    fail(sslError("tls session"));
    return;
  }
  p->netIn = BIO_new(BIO_s_mem());
  p->netOut = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(p->netIn, -1);
  SSL_set_bio(p->ssl, p->netIn, p->netOut);
  // The certificate must name the relay: its address when the URL gives one,
  // else its host name (also sent as SNI).
  X509_VERIFY_PARAM* param = SSL_get0_param(p->ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1) {
    SSL_set_tlsext_host_name(p->ssl, host_.c_str());
    SSL_set1_host(p->ssl, host_.c_str());
  }
  SSL_set_connect_state(p->ssl);

  p->ctx = loop_.Context();
  p->localIn = watch(p.get(), p->local, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onLocalIn, p->ctx);
  p->remoteOut = watch(p.get(), p->remote, G_IO_OUT, onRemoteOut, p->ctx);
  pipes_.push_back(std::move(p));
}

}  // namespace rtc
