// The WebSocket client on Boost.Beast. Every operation of a connection runs on
// that connection's strand of the network runtime; the blocking calls post the
// operation there and wait for its completion. When the caller's context ends
// first, the TCP connection is closed, which completes the operation at once;
// only a write that has begun is left to finish in the background.
#include "net/websocket.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "net/any_stream.h"
#include "net/keepalive.h"
#include "net/private_socket.h"
#include "net/runtime.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/waiter.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using Strand = asio::strand<asio::io_context::executor_type>;

constexpr size_t kWriteBuffer = 65536;
// How long Close waits for a pending write and for the peer's close frame.
constexpr auto kCloseWait = std::chrono::seconds(5);

// Lets one writer at a time put a whole message on the wire. Waiting for the
// turn ends early when the writer's context ends.
class WriteGate {
 public:
  bool enter(const base::Context& ctx) {
    auto reg = ctx.OnDone([this] { wake(); });  // before the lock: may run at once
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_ || ctx.Done(); });
    if (ctx.Done()) return false;
    busy_ = true;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }

 private:
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

std::string hostHeader(const URL& u) {
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  bool defaultPort = (u.scheme == "ws" && u.port == 80) || (u.scheme == "wss" && u.port == 443);
  return defaultPort ? host : host + ":" + std::to_string(u.port);
}

class Conn final : public WebSocket, public std::enable_shared_from_this<Conn> {
 public:
  // tls is null for "ws".
  Conn(asio::io_context& ioc, std::shared_ptr<asio::ssl::context> tls)
      : strand_(asio::make_strand(ioc)),
        resolver_(strand_),
        tls_(std::move(tls)),
        ws_(tls_ ? AnyStream(beast::tcp_stream(strand_), *tls_) : AnyStream(beast::tcp_stream(strand_))) {}

  // TCP connect, TLS and the upgrade; ctx carries the handshake deadline.
  base::Status handshake(const base::Context& ctx, const URL& u, const DialOptions& opts,
                         DialResponse* resp) {
    tcp::resolver::results_type endpoints;
    error_code ec = run(ctx, [&](auto done) {
      resolver_.async_resolve(u.host, std::to_string(u.port),
                              [&endpoints, done](error_code ec, tcp::resolver::results_type r) mutable {
                                endpoints = std::move(r);
                                done(ec);
                              });
    });
    if (ec) return base::Fail(failure(ctx, "resolve " + u.host, ec));

    ec = connectEach(endpoints, [&](const tcp::endpoint& ep) {
      return run(ctx, [&](auto done) {
        auto& stream = ws_.next_layer().tcp();
        if (error_code opened = openPrivate(stream.socket(), ep.protocol())) return done(opened);
        stream.async_connect(ep, [done](error_code ec) mutable { done(ec); });
      });
    });
    if (ec) return base::Fail(failure(ctx, "connect", ec));
    // Screen frames are many small messages: send each at once instead of
    // waiting for the peer's acknowledgement of the last one.
    error_code noDelay;
    ws_.next_layer().tcp().socket().set_option(tcp::no_delay(true), noDelay);
    // Best effort: a system that refuses an option still connects, and
    // notices a dead path only later.
    keepAlive(ws_.next_layer().tcp().socket());

    if (AnyStream::TLSStream* tls = ws_.next_layer().tls()) {
      // No operation is in flight, so the SSL object may be set up from here.
      SSL* ssl = tls->native_handle();
      bool hostSet = IsIPLiteral(u.host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u.host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl, u.host.c_str()) == 1 &&  // SNI is for names only
                               SSL_set1_host(ssl, u.host.c_str()) == 1;
      if (!hostSet) return base::Fail("tls: cannot set the expected server name " + base::Quote(u.host));
      ec = run(ctx, [&](auto done) { ws_.next_layer().asyncHandshake(asio::ssl::stream_base::client, done); });
      if (ec) {
        base::Error err = failure(ctx, "tls handshake", ec);
        long verify = SSL_get_verify_result(ssl);
        if (!ctx.Done() && verify != X509_V_OK) {
          return base::Fail(err.message() + ": " + X509_verify_cert_error_string(verify));
        }
        return base::Fail(err);
      }
    }

    // Client frames are masked through a buffer of this size, and each
    // buffer full is a frame and a socket write of its own (Beast's default
    // is 4 KiB): a file chunk goes out in one write instead of a dozen.
    ws_.write_buffer_bytes(kWriteBuffer);
    ws_.set_option(websocket::stream_base::decorator([headers = opts.headers](websocket::request_type& req) {
      req.set(http::field::user_agent, "ambervolta-agent");
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    std::string host = hostHeader(u);
    ec = run(ctx, [&](auto done) { ws_.async_handshake(res, host, u.target, done); });
    if (ec == websocket::error::upgrade_declined) {
      if (resp) resp->status = res.result_int();
      return base::Fail("upgrade refused: HTTP " + std::to_string(res.result_int()) + " " +
                        std::string(res.reason()));
    }
    if (ec) return base::Fail(failure(ctx, "websocket handshake", ec));
    return {};
  }

  void SetReadLimit(size_t bytes) override {
    asio::post(strand_, [self = shared_from_this(), bytes] { self->ws_.read_message_max(bytes); });
  }

  base::Result<Message> Read(const base::Context& ctx) override {
    if (ctx.Done()) return base::Fail(base::Wrap("websocket read", ctx.Err()));
    beast::flat_buffer buf;
    Message msg;
    error_code ec = run(ctx, [&](auto done) {
      ws_.async_read(buf, [this, &msg, done](error_code ec, size_t) mutable {
        msg.binary = ws_.got_binary();
        if (ec == websocket::error::closed) notePeerClose();
        done(ec);
      });
    });
    if (ec == websocket::error::closed) {
      return base::Fail("websocket closed by peer: " + std::to_string(CloseCode()) + " " + CloseReason());
    }
    if (ec) return base::Fail(failure(ctx, "websocket read", ec));
    msg.data = beast::buffers_to_string(buf.data());
    return msg;
  }

  base::Status WriteText(const base::Context& ctx, std::string_view text) override {
    return write(ctx, text, false);
  }
  base::Status WriteBinary(const base::Context& ctx, std::string_view data) override {
    return write(ctx, data, true);
  }

  base::Status Close(int code, std::string_view reason) override {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCloseWait);
    if (!gate_.enter(ctx)) {
      CloseNow();
      return base::Fail("websocket close: a write did not finish in time");
    }
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    error_code ec = run(ctx, [&](auto done) {
      ws_.async_close(why, [this, done](error_code ec) mutable {
        if (!ec) notePeerClose();
        done(ec);
      });
    });
    gate_.leave();
    cancel();
    if (ec) {
      CloseNow();
      return base::Fail(failure(ctx, "websocket close", ec));
    }
    return {};
  }

  void CloseNow() override {
    closedHere_ = true;
    kill();
  }

  int CloseCode() const override {
    std::lock_guard lock(closeMu_);
    return closeCode_;
  }
  std::string CloseReason() const override {
    std::lock_guard lock(closeMu_);
    return closeReason_;
  }

 private:
  // The context limits the wait for the turn and for the write, but a message
  // that has started goes out whole in the background: cutting it off would
  // break the stream, and the connection with it, for every other writer and
  // for the close frame. It holds the turn until it is done; Close, which
  // waits for the turn only so long, cuts the connection if need be.
  base::Status write(const base::Context& ctx, std::string_view data, bool binary) {
    if (ctx.Done() || !gate_.enter(ctx)) return base::Fail(base::Wrap("websocket write", ctx.Err()));
    auto self = shared_from_this();
    auto w = std::make_shared<Waiter>();
    auto buf = std::make_shared<std::string>(data);
    asio::post(strand_, [self, w, buf, binary] {
      if (self->dead_) {
        self->gate_.leave();
        return w->finish(asio::error::operation_aborted);
      }
      self->ws_.binary(binary);
      self->ws_.async_write(asio::buffer(*buf), [self, w, buf](error_code ec, size_t) {
        self->gate_.leave();
        w->finish(ec);
      });
    });
    auto ec = w->waitOr(ctx);
    if (!ec) return base::Fail(base::Wrap("websocket write", ctx.Err()));
    if (*ec) return base::Fail(failure(ctx, "websocket write", *ec));
    return {};
  }

  // Starts an operation on the strand and waits for it. start receives the
  // completion handler. An end of ctx closes the connection.
  template <class Start>
  error_code run(const base::Context& ctx, Start&& start) {
    auto self = shared_from_this();
    auto w = std::make_shared<Waiter>();
    auto reg = ctx.OnDone([self] { self->kill(); });
    asio::post(strand_, [self, w, &start] {
      if (self->dead_) return w->finish(asio::error::operation_aborted);
      start([self, w](error_code ec, auto&&...) { w->finish(ec); });
    });
    return w->wait();
  }

  // Closes the TCP connection; pending operations complete with an error and
  // later ones fail at once.
  void kill() {
    asio::post(strand_, [self = shared_from_this()] {
      self->dead_ = true;
      self->resolver_.cancel();
      self->ws_.next_layer().close();
    });
  }

  // On the strand, once the peer's close frame has arrived.
  void notePeerClose() {
    std::lock_guard lock(closeMu_);
    closeCode_ = ws_.reason().code;
    closeReason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
  }

  base::Error failure(const base::Context& ctx, const std::string& what, error_code ec) const {
    if (ctx.Done()) return base::Wrap(what, ctx.Err());
    if (closedHere_) return base::Error(what + ": connection closed");
    return base::Error(what + ": " + ec.message());
  }

  Strand strand_;
  tcp::resolver resolver_;
  std::shared_ptr<asio::ssl::context> tls_;  // wss only; outlives the stream
  websocket::stream<AnyStream> ws_;
  bool dead_ = false;  // strand only
  std::atomic<bool> closedHere_{false};
  WriteGate gate_;
  mutable std::mutex closeMu_;
  int closeCode_ = 0;
  std::string closeReason_;
};

// "wss://host:port/path" without the query, for error texts.
std::string shortURL(const URL& u) {
  std::string path = u.target.substr(0, u.target.find('?'));
  return u.scheme + "://" + hostHeader(u) + path;
}

}  // namespace

base::Result<WebSocketPtr> Dial(const base::Context& ctx, const std::string& url,
                                const DialOptions& opts, DialResponse* resp) {
  if (resp) *resp = DialResponse{};
  auto u = ParseURL(url);
  if (!u) return base::Fail(base::Wrap("websocket dial", u.error()));
  if (u->scheme != "ws" && u->scheme != "wss") {
    return base::Fail("websocket dial: unsupported scheme \"" + u->scheme + "\"");
  }
  std::string where = "dial " + shortURL(*u);

  auto [hctx, cancel] = base::WithTimeout(ctx, opts.handshakeTimeout);
  WebSocketPtr ws;
  base::Status st;
  try {
    std::shared_ptr<asio::ssl::context> tls;
    if (u->scheme == "wss") {
      auto t = clientTLS();
      if (!t) return base::Fail(base::Wrap(where, t.error()));
      tls = *t;
    }
    auto c = std::make_shared<Conn>(IoContext(), tls);
    ws = c;
    st = c->handshake(hctx, *u, opts, resp);
  } catch (const std::exception& e) {
    st = base::Fail(std::string(e.what()));
  }
  cancel();
  if (!st) {
    if (ws) ws->CloseNow();
    return base::Fail(base::Wrap(where, st.error()));
  }
  return ws;
}

}  // namespace net
