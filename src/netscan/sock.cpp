// Each connection lives on a strand of the network runtime; the blocking
// calls post one step there and wait for it. The deadline timer and the end
// of the context close the socket on the same strand, which completes the
// pending step at once.
#include "netscan/sock.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "net/private_socket.h"
#include "net/runtime.h"
#include "net/waiter.h"

namespace netscan {

namespace asio = boost::asio;
using boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

base::TimePoint deadlineWithin(const base::Context& ctx, base::Duration limit) {
  base::TimePoint t = base::Clock::now() + limit;
  if (auto d = ctx.Deadline(); d && *d < t) t = *d;
  return t;
}

namespace {

// Accepts every certificate and every protocol version a device may still
// speak: the probe only reads the certificate's names.
std::shared_ptr<asio::ssl::context> probeTLS() {
  static std::shared_ptr<asio::ssl::context> ctx = [] {
    auto c = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    c->set_verify_mode(asio::ssl::verify_none);
    SSL_CTX_set_min_proto_version(c->native_handle(), 0);
    SSL_CTX_set_security_level(c->native_handle(), 0);
    return c;
  }();
  return ctx;
}

// The strand, the deadline timer and the steps shared by both kinds of socket.
template <class Socket>
struct Base {
  Strand strand{asio::make_strand(net::IoContext())};
  Socket socket{strand};
  asio::steady_timer timer{strand};
  bool dead = false;  // strand only
  base::Registration reg;

  template <class Self>
  void arm(const std::shared_ptr<Self>& self, const base::Context& ctx, base::TimePoint deadline) {
    std::weak_ptr<Self> weak = self;
    asio::post(strand, [weak, deadline] {
      auto s = weak.lock();
      if (!s) return;
      s->timer.expires_at(deadline);
      s->timer.async_wait([weak](error_code ec) {
        if (ec) return;
        if (auto s = weak.lock()) s->close();
      });
    });
    reg = ctx.OnDone([weak] {
      if (auto s = weak.lock()) asio::post(s->strand, [s] { s->close(); });
    });
  }

  void close() {  // strand only
    dead = true;
    error_code ignored;
    socket.close(ignored);
  }

  template <class Self, class Start>
  error_code step(const std::shared_ptr<Self>& self, Start&& start) {
    auto w = std::make_shared<net::Waiter>();
    asio::post(strand, [self, w, &start] {
      if (self->dead) return w->finish(asio::error::operation_aborted);
      start([w](error_code ec) { w->finish(ec); });
    });
    return w->wait();
  }

  template <class Self>
  void shutdown(const std::shared_ptr<Self>& self) {
    reg.reset();
    auto w = std::make_shared<net::Waiter>();
    asio::post(strand, [self, w] {
      self->close();
      self->timer.cancel();
      w->finish({});
    });
    w->wait();
  }
};

}  // namespace

struct TCPConn::Impl : Base<asio::ip::tcp::socket>, std::enable_shared_from_this<TCPConn::Impl> {
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
  std::shared_ptr<asio::ssl::context> tlsCtx;  // outlives the stream
  bool eof = false;

  template <class Start>
  error_code run(Start&& start) {
    return step(shared_from_this(), std::forward<Start>(start));
  }
  error_code readSome(char* p, size_t n, size_t& got) {
    return run([&](auto done) {
      auto h = [&got, done](error_code ec, size_t k) mutable {
        got = k;
        done(ec);
      };
      if (tls) tls->async_read_some(asio::buffer(p, n), h);
      else socket.async_read_some(asio::buffer(p, n), h);
    });
  }
};

TCPConn::TCPConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TCPConn::~TCPConn() {
  auto tls = std::move(impl_->tls);  // destroyed after the socket is closed
  impl_->shutdown(impl_);
  if (tls) {
    auto w = std::make_shared<net::Waiter>();
    asio::post(impl_->strand, [w, t = std::move(tls)]() mutable {
      t.reset();
      w->finish({});
    });
    w->wait();
  }
}

std::unique_ptr<TCPConn> TCPConn::Dial(const base::Context& ctx, const std::string& ip, uint16_t port,
                                       base::TimePoint deadline) {
  if (ctx.Done()) return nullptr;
  error_code ec;
  auto addr = asio::ip::make_address(ip, ec);
  if (ec) return nullptr;
  auto impl = std::make_shared<Impl>();
  impl->arm(impl, ctx, deadline);
  std::unique_ptr<TCPConn> c(new TCPConn(impl));
  asio::ip::tcp::endpoint ep(addr, port);
  ec = impl->run([&](auto done) {
    if (error_code opened = net::openPrivate(impl->socket, ep.protocol())) return done(opened);
    impl->socket.async_connect(ep, done);
  });
  if (ec) return nullptr;
  return c;
}

bool TCPConn::Write(std::string_view data) {
  return !impl_->run([&](auto done) {
    auto h = [done](error_code ec, size_t) mutable { done(ec); };
    if (impl_->tls) asio::async_write(*impl_->tls, asio::buffer(data.data(), data.size()), h);
    else asio::async_write(impl_->socket, asio::buffer(data.data(), data.size()), h);
  });
}

std::optional<std::string> TCPConn::ReadSome(size_t max) {
  std::string buf(max, '\0');
  size_t got = 0;
  error_code ec = impl_->readSome(buf.data(), max, got);
  if (got == 0 || (ec && ec != asio::error::eof)) return std::nullopt;
  buf.resize(got);
  return buf;
}

bool TCPConn::ReadFull(std::string& out, size_t n) {
  out.assign(n, '\0');
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    error_code ec = impl_->readSome(out.data() + have, n - have, got);
    have += got;
    if (ec && have < n) return false;
  }
  return true;
}

std::string TCPConn::ReadUpTo(size_t max) {
  std::string out;
  std::string chunk(4096, '\0');
  while (out.size() < max) {
    size_t got = 0;
    error_code ec = impl_->readSome(chunk.data(), std::min(chunk.size(), max - out.size()), got);
    out.append(chunk.data(), got);
    if (ec) break;
  }
  return out;
}

bool TCPConn::StartTLS() {
  impl_->tlsCtx = probeTLS();
  error_code ec = impl_->run([&](auto done) {
    impl_->tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(impl_->socket, *impl_->tlsCtx);
    impl_->tls->async_handshake(asio::ssl::stream_base::client, done);
  });
  return !ec;
}

X509* TCPConn::PeerCertificate() const {
  if (!impl_->tls) return nullptr;
  return SSL_get0_peer_certificate(impl_->tls->native_handle());
}

struct UDPConn::Impl : Base<asio::ip::udp::socket>, std::enable_shared_from_this<UDPConn::Impl> {
  uint64_t gen = 0;  // strand only: counts receives started and ended
};

UDPConn::UDPConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
UDPConn::~UDPConn() { impl_->shutdown(impl_); }

std::unique_ptr<UDPConn> UDPConn::Open(const base::Context& ctx, const std::string& ip, uint16_t port) {
  if (ctx.Done()) return nullptr;
  error_code ec;
  auto addr = asio::ip::make_address(ip, ec);
  if (ec) return nullptr;
  auto impl = std::make_shared<Impl>();
  // The deadline is set per receive; until then the context bounds the socket.
  impl->arm(impl, ctx, base::TimePoint::max());
  std::unique_ptr<UDPConn> c(new UDPConn(impl));
  asio::ip::udp::endpoint ep(addr, port);
  ec = impl->step(impl, [&](auto done) {
    if (error_code opened = net::openPrivate(impl->socket, ep.protocol())) return done(opened);
    impl->socket.async_connect(ep, done);
  });
  if (ec) return nullptr;
  return c;
}

bool UDPConn::Send(std::string_view data) {
  return !impl_->step(impl_, [&](auto done) {
    impl_->socket.async_send(asio::buffer(data.data(), data.size()),
                             [done](error_code ec, size_t) mutable { done(ec); });
  });
}

std::optional<std::string> UDPConn::Receive(size_t max, base::TimePoint deadline) {
  std::string buf(max, '\0');
  size_t got = 0;
  error_code ec = impl_->step(impl_, [&](auto done) {
    // A receive that outlives its own deadline is cancelled, not the socket,
    // so that the caller may try again; the generation keeps a late timer
    // from cancelling the next receive.
    uint64_t gen = ++impl_->gen;
    impl_->timer.expires_at(deadline);
    impl_->timer.async_wait([impl = impl_, gen](error_code ec) {
      if (ec || impl->gen != gen) return;
      error_code ignored;
      impl->socket.cancel(ignored);
    });
    impl_->socket.async_receive(asio::buffer(buf.data(), buf.size()),
                                [impl = impl_, &got, done](error_code ec, size_t k) mutable {
                                  got = k;
                                  ++impl->gen;
                                  impl->timer.cancel();
                                  done(ec);
                                });
  });
  if (ec) return std::nullopt;
  buf.resize(got);
  return buf;
}

}  // namespace netscan
