// Beast HTTP and WebSocket server for the dev server. Everything runs on one
// thread, so connection objects need no locks; calls from other threads are
// posted to it.
#include "devserver/transport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "net/any_stream.h"

namespace devserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using net::AnyStream;
using Request = http::request<http::string_body>;

constexpr auto kRequestTimeout = std::chrono::seconds(30);

class WsPeer final : public Peer, public std::enable_shared_from_this<WsPeer> {
 public:
  WsPeer(AnyStream&& s, WsHandlers h) : ws_(std::move(s)), h_(std::move(h)) {}

  void accept(Request req) {
    req_ = std::move(req);
    auto self = shared_from_this();
    if (h_.onOpen) h_.onOpen(self);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req_, [self](error_code ec) {
      if (ec) return self->end();
      self->open_ = true;
      self->pump();
      self->readLoop();
    });
  }

  void Send(std::string data, bool binary) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), data = std::move(data), binary]() mutable {
      if (self->ended_ || self->closing_ || self->closeWanted_) return;
      self->out_.emplace_back(std::move(data), binary);
      self->pump();
    });
  }

  void Close(int code, std::string reason) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ended_ || self->closing_ || self->closeWanted_) return;
      self->closeWanted_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      self->pump();
    });
  }

  void Drop() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->ws_.next_layer().close(); });
  }

  int PeerCloseCode() const override { return peerClose_.code; }
  std::string PeerCloseReason() const override {
    return std::string(peerClose_.reason.data(), peerClose_.reason.size());
  }

 private:
  void readLoop() {
    ws_.async_read(buf_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec == websocket::error::closed) self->peerClose_ = self->ws_.reason();
      if (ec) return self->end();
      bool binary = self->ws_.got_binary();
      std::string data = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      if (self->h_.onMessage) self->h_.onMessage(self, binary, std::move(data));
      self->readLoop();
    });
  }

  // Writes the next queued message, or the close frame once the queue is empty.
  void pump() {
    if (!open_ || writing_ || closing_ || ended_) return;
    if (out_.empty()) {
      if (!closeWanted_) return;
      closing_ = true;
      // The pending read receives the answer to our close frame and ends.
      ws_.async_close(*closeWanted_, [self = shared_from_this()](error_code) {});
      return;
    }
    writing_ = true;
    ws_.binary(out_.front().second);
    ws_.async_write(asio::buffer(out_.front().first), [self = shared_from_this()](error_code ec, size_t) {
      self->writing_ = false;
      self->out_.pop_front();
      if (ec) return;
      self->pump();
    });
  }

  // The queue stays: a write in flight still uses its front message.
  void end() {
    if (ended_) return;
    ended_ = true;
    if (h_.onClose) h_.onClose(shared_from_this());
  }

  websocket::stream<AnyStream> ws_;
  WsHandlers h_;
  Request req_;
  beast::flat_buffer buf_;
  std::deque<std::pair<std::string, bool>> out_;
  std::optional<websocket::close_reason> closeWanted_;
  websocket::close_reason peerClose_;  // set on the transport's thread before onClose
  bool open_ = false, writing_ = false, closing_ = false, ended_ = false;
};

std::string contentType(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// One accepted TCP connection until it becomes a WebSocket or has been
// answered (one HTTP request per connection).
class HttpConn final : public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(AnyStream&& s, const TransportOptions& opts, const Router& router)
      : stream_(std::move(s)), opts_(opts), router_(router) {}

  void start() {
    stream_.tcp().expires_after(kRequestTimeout);
    stream_.asyncHandshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      if (!ec) self->readRequest();
    });
  }

 private:
  void readRequest() {
    http::async_read(stream_, buf_, req_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return;
      self->stream_.tcp().expires_never();
      if (websocket::is_upgrade(self->req_)) {
        self->upgrade();
      } else {
        self->serve();
      }
    });
  }

  void upgrade() {
    UpgradeRequest r;
    std::string_view target = req_.target();
    size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& f : req_) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    Route route = router_(r);
    if (route.refuse != 0) {
      auto status = static_cast<http::status>(route.refuse);
      return respond(status, "text/plain; charset=utf-8", std::string(http::obsolete_reason(status)) + "\n");
    }
    auto peer = std::make_shared<WsPeer>(std::move(stream_), std::move(route.handlers));
    peer->accept(std::move(req_));
  }

  void serve() {
    if (opts_.api) {
      HttpRequest r{std::string(req_.method_string()), std::string(req_.target().substr(0, req_.target().find('?'))),
                    {}, req_.body()};
      for (const auto& f : req_) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (auto a = opts_.api(r)) {
        if (a->zeros > 0 || a->declaredLength >= 0 || a->stall) return respondStreamed(std::move(*a));
        return respond(static_cast<http::status>(a->status), a->contentType, std::move(a->body), a->headers);
      }
    }
    if (req_.method() != http::verb::get && req_.method() != http::verb::head) {
      return respond(http::status::method_not_allowed, "text/plain", "method not allowed\n");
    }
    std::string path(req_.target().substr(0, req_.target().find('?')));
    const std::string prefix = "/viewer/";
    if (opts_.viewerDir.empty() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.find("..") != std::string::npos || path.find('\\') != std::string::npos) {
      return respond(http::status::not_found, "text/plain", "not found\n");
    }
    std::string rel = path.substr(prefix.size());
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    std::filesystem::path file = std::filesystem::path(opts_.viewerDir) / rel;
    std::ifstream in(file, std::ios::binary);
    if (!in) return respond(http::status::not_found, "text/plain", "not found\n");
    std::ostringstream body;
    body << in.rdbuf();
    respond(http::status::ok, contentType(file), body.str());
  }

  void respond(http::status status, const std::string& type, std::string body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
    res->set(http::field::server, "ambervolta-devserver");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    for (const auto& [k, v] : headers) res->set(k, v);
    res->keep_alive(false);
    if (req_.method() != http::verb::head) res->body() = std::move(body);
    res->prepare_payload();
    stream_.tcp().expires_after(kRequestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, size_t) {
      self->finish();
    });
  }

  // The header, the body, then the zeros in pieces; the announced length may
  // differ from what is written.
  void respondStreamed(HttpAnswer a) {
    auto res = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(a.status), req_.version());
    res->set(http::field::server, "ambervolta-devserver");
    res->set(http::field::content_type, a.contentType);
    res->set(http::field::cache_control, "no-store");
    for (const auto& [k, v] : a.headers) res->set(k, v);
    res->keep_alive(false);
    res->content_length(a.declaredLength >= 0 ? static_cast<uint64_t>(a.declaredLength) : a.body.size() + a.zeros);
    stall_ = a.stall;
    streamBody_ = std::move(a.body);
    zerosLeft_ = req_.method() == http::verb::head ? 0 : a.zeros;
    if (req_.method() == http::verb::head) streamBody_.clear();
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
    stream_.tcp().expires_after(kRequestTimeout);
    http::async_write_header(stream_, *sr, [self = shared_from_this(), res, sr](error_code ec, size_t) {
      if (ec) return self->finish();
      asio::async_write(self->stream_, asio::buffer(self->streamBody_), [self](error_code ec, size_t) {
        if (ec) return self->finish();
        self->writeZeros();
      });
    });
  }

  void writeZeros() {
    if (zerosLeft_ == 0 && stall_) {
      // Held by the timer's handler until the server stops.
      auto hold = std::make_shared<asio::steady_timer>(stream_.get_executor(), std::chrono::hours(1));
      hold->async_wait([self = shared_from_this(), hold](error_code) { self->finish(); });
      return;
    }
    if (zerosLeft_ == 0) return finish();
    if (zeroChunk_.empty()) zeroChunk_.assign(65536, '\0');
    size_t n = static_cast<size_t>(std::min<uint64_t>(zerosLeft_, zeroChunk_.size()));
    zerosLeft_ -= n;
    stream_.tcp().expires_after(kRequestTimeout);
    asio::async_write(stream_, asio::buffer(zeroChunk_.data(), n), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->finish();
      self->writeZeros();
    });
  }

  // TLS close_notify, then the TCP shutdown. A client that never closes its
  // end stays until the server stops.
  void finish() {
    stream_.asyncTeardown(beast::role_type::server, [self = shared_from_this()](error_code) {
      self->stream_.close();
    });
  }

  AnyStream stream_;
  const TransportOptions& opts_;
  const Router& router_;
  beast::flat_buffer buf_;
  Request req_;
  std::string streamBody_;  // respondStreamed
  std::vector<char> zeroChunk_;
  uint64_t zerosLeft_ = 0;
  bool stall_ = false;
};

class TransportImpl final : public Transport {
 public:
  TransportImpl(const TransportOptions& opts, Router router)
      : opts_(opts), router_(std::move(router)), acceptor_(ioc_) {}

  base::Status start() {
    try {
      if (!opts_.certFile.empty() || !opts_.keyFile.empty()) {
        tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
        tls_->use_certificate_chain_file(opts_.certFile);
        tls_->use_private_key_file(opts_.keyFile, ssl::context::pem);
      }
      tcp::endpoint ep(asio::ip::make_address(opts_.host), opts_.port);
      acceptor_.open(ep.protocol());
      acceptor_.set_option(asio::socket_base::reuse_address(true));
      acceptor_.bind(ep);
      acceptor_.listen();
      port_ = acceptor_.local_endpoint().port();
    } catch (const std::exception& e) {
      return base::Fail(std::string("devserver listen: ") + e.what());
    }
    acceptLoop();
    thread_ = std::jthread([this] { ioc_.run(); });
    return {};
  }

  ~TransportImpl() override {
    // Stopping leaves every pending operation unfinished; destroying the
    // io_context then destroys them and, with them, every connection.
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t Port() const override { return port_; }

 private:
  void acceptLoop() {
    acceptor_.async_accept([this](error_code ec, tcp::socket sock) {
      if (ec) {
        if (ec != asio::error::operation_aborted) acceptLoop();
        return;
      }
      error_code noDelay;  // relayed frames are many small messages
      sock.set_option(tcp::no_delay(true), noDelay);
      beast::tcp_stream tcp(std::move(sock));
      AnyStream s = tls_ ? AnyStream(std::move(tcp), *tls_) : AnyStream(std::move(tcp));
      std::make_shared<HttpConn>(std::move(s), opts_, router_)->start();
      acceptLoop();
    });
  }

  TransportOptions opts_;
  Router router_;
  asio::io_context ioc_{1};
  std::unique_ptr<ssl::context> tls_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<Transport>> Transport::Start(const TransportOptions& opts, Router router) {
  auto t = std::make_unique<TransportImpl>(opts, std::move(router));
  if (auto st = t->start(); !st) return base::Fail(st.error());
  return std::unique_ptr<Transport>(std::move(t));
}

}  // namespace devserver
